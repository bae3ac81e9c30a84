// The fixed catalogue of classroom tools: twelve small programs the back end carries
// inside itself (the ids match its packages) and three outside tools whose official
// pages open in the browser.

export interface ToolboxTool {
  id: string;
  name: string;
  category: string;
  summary: string;
  description: string;
  tags: [string, string, string];
  version: string;
  platform: string;
  packageFileName: string;
  launchFile: string;
  artifactType: 'exe' | 'html' | 'installer';
  delivery: 'embedded' | 'remote';
  access: 'public';
  releasedInVersion: string;
  status: 'available';
  downloadUrl?: string;
  steps: [ToolStep, ToolStep, ToolStep];
  includes: string;
  sizeLabel: string;
}

export interface ToolStep {
  title: string;
  text: string;
}

type EmbeddedEntry = Pick<ToolboxTool, 'id' | 'name' | 'category' | 'version' | 'sizeLabel' | 'summary' | 'description' | 'tags' | 'steps'> & {
  html?: boolean;
  includes?: string;
};

function embedded(entry: EmbeddedEntry): ToolboxTool {
  const launchFile = `${entry.name}.${entry.html ? 'html' : 'exe'}`;
  return {
    id: entry.id,
    name: entry.name,
    category: entry.category,
    summary: entry.summary,
    description: entry.description,
    tags: entry.tags,
    version: entry.version,
    platform: 'Windows 10/11',
    packageFileName: `Quorvane-${entry.name}-v${entry.version}-win-x64.zip`,
    launchFile,
    artifactType: entry.html ? 'html' : 'exe',
    delivery: 'embedded',
    access: 'public',
    releasedInVersion: '1.0.0-rs3',
    status: 'available',
    steps: entry.steps,
    includes: entry.includes ?? `${launchFile}、使用说明.txt`,
    sizeLabel: entry.sizeLabel,
  };
}

type RemoteEntry = Pick<ToolboxTool, 'id' | 'name' | 'category' | 'platform' | 'summary' | 'description' | 'tags' | 'steps' | 'includes'> & {
  downloadUrl: string;
};

function remote(entry: RemoteEntry): ToolboxTool {
  return {
    ...entry,
    version: '官方最新版',
    packageFileName: '',
    launchFile: '官方安装包',
    artifactType: 'installer',
    delivery: 'remote',
    access: 'public',
    releasedInVersion: '1.1.2',
    status: 'available',
    sizeLabel: '官方提供',
  };
}

const openTool = (name: string, ext = 'exe'): ToolStep => ({
  title: '打开工具',
  text: `解压后双击“${name}.${ext}”即可使用，无需安装。`,
});

export const TOOLBOX_CATALOG: readonly ToolboxTool[] = [
  embedded({
    id: 'roll-call',
    name: '点名器',
    category: '课堂互动',
    version: '1.0.0',
    sizeLabel: '9.81 MB',
    summary: '随机抽取学生，让课堂参与更公平',
    description: '修改同文件夹中的名单即可使用。无需安装、无需登录，名单只保存在教师自己的电脑里。',
    tags: ['随机点名', '本地名单', '双击即用'],
    steps: [
      { title: '准备名单', text: '用记事本打开“名单.txt”，一行填写一个学生姓名并保存。' },
      { title: '打开工具', text: '双击“点名器.exe”，程序会自动读取同一文件夹中的名单。' },
      { title: '开始点名', text: '按照界面提示随机抽取；更换名单后重新打开工具即可。' },
    ],
    includes: '点名器.exe、名单.txt',
  }),
  embedded({
    id: 'classroom-timer',
    name: '课堂倒计时',
    category: '课堂计时',
    version: '2.1.0',
    sizeLabel: '17 KB',
    summary: '可悬浮在 PPT 上方的独立课堂倒计时',
    description: '小窗口始终置顶，放映课件时也能看到剩余时间，时间到会醒目提示。',
    tags: ['悬浮置顶', '一键计时', '到时提醒'],
    steps: [
      openTool('课堂倒计时'),
      { title: '设定时间', text: '输入分钟数或点选常用时长，按“开始”计时。' },
      { title: '放映课件', text: '小窗口会停在 PPT 上方，可拖到屏幕角落。' },
    ],
  }),
  embedded({
    id: 'random-group',
    name: '随机分组器',
    category: '课堂互动',
    version: '1.0.0',
    sizeLabel: '50 KB',
    summary: '粘贴名单后快速生成随机小组',
    description: '把名单粘贴进来，选择组数或每组人数，一键得到随机小组。',
    tags: ['随机分组', '粘贴名单', '一键生成'],
    steps: [
      openTool('随机分组器'),
      { title: '粘贴名单', text: '一行一个学生姓名，粘贴到名单框中。' },
      { title: '生成小组', text: '选择组数或每组人数，点“分组”即可，可反复重新分组。' },
    ],
  }),
  embedded({
    id: 'classroom-scoreboard',
    name: '课堂计分板',
    category: '课堂互动',
    version: '1.1.0',
    sizeLabel: '50 KB',
    summary: '为多个小组快速加减分',
    description: '大字显示各组得分，点击即可加减分，适合课堂竞赛和小组活动。',
    tags: ['小组竞赛', '加减分', '大字显示'],
    steps: [
      openTool('课堂计分板'),
      { title: '设置小组', text: '填写小组数量和名称。' },
      { title: '课堂计分', text: '点击各组的加号或减号调整分数。' },
    ],
  }),
  embedded({
    id: 'fullscreen-text',
    name: '全屏文字板',
    category: '课堂展示',
    version: '1.0.0',
    sizeLabel: '50 KB',
    summary: '把一句话清晰地全屏展示',
    description: '输入一句话，全屏大字展示，后排学生也能看清。',
    tags: ['全屏展示', '大字', '一句话'],
    steps: [
      openTool('全屏文字板'),
      { title: '输入文字', text: '在输入框中写下要展示的一句话。' },
      { title: '全屏展示', text: '点“全屏”展示，按 Esc 退出。' },
    ],
  }),
  embedded({
    id: 'lucky-wheel',
    name: '幸运转盘',
    category: '课堂互动',
    version: '1.1.0',
    sizeLabel: '50 KB',
    summary: '用转盘随机选择选项',
    description: '填写若干选项，转动转盘随机选出一个，适合抽题和课堂奖励。',
    tags: ['随机选择', '转盘', '课堂奖励'],
    steps: [
      openTool('幸运转盘'),
      { title: '填写选项', text: '一行一个选项，转盘会自动等分。' },
      { title: '转动转盘', text: '点“开始”，转盘停下时指向的就是结果。' },
    ],
  }),
  embedded({
    id: 'lesson-flow-timer',
    name: '课堂流程计时器',
    category: '课堂计时',
    version: '1.0.0',
    sizeLabel: '50 KB',
    summary: '按环节连续推进课堂流程',
    description: '把一节课分成几个环节并设定时长，计时器按顺序提醒进入下一环节。',
    tags: ['课堂环节', '连续计时', '流程提醒'],
    steps: [
      openTool('课堂流程计时器'),
      { title: '设置环节', text: '填写每个环节的名称和时长。' },
      { title: '开始上课', text: '点“开始”，每个环节结束时会提醒进入下一环节。' },
    ],
  }),
  embedded({
    id: 'deadline-countdown',
    name: '截止日期倒计时',
    category: '事务提醒',
    version: '1.0.0',
    sizeLabel: '50 KB',
    summary: '显示距离重要日期还有多少天',
    description: '设定考试、比赛或交材料的日期，随时看到还剩多少天。',
    tags: ['倒数日', '重要日期', '事务提醒'],
    steps: [
      openTool('截止日期倒计时'),
      { title: '设定日期', text: '填写事项名称和截止日期。' },
      { title: '查看天数', text: '窗口会显示距离截止还有多少天。' },
    ],
  }),
  embedded({
    id: 'image-toolkit',
    name: '图片处理器',
    category: '图片处理',
    version: '2.0.0',
    sizeLabel: '50 KB',
    summary: '一站式压缩、调整尺寸和转换图片格式',
    description: '批量压缩照片、统一尺寸或转换格式，处理后的图片另存，不改动原图。',
    tags: ['批量压缩', '调整尺寸', '格式转换'],
    steps: [
      openTool('图片处理器'),
      { title: '选择图片', text: '把图片拖进窗口，或点“添加图片”选择。' },
      { title: '开始处理', text: '选择压缩、尺寸或格式，点“开始”后在输出文件夹查看。' },
    ],
  }),
  embedded({
    id: 'filename-list',
    name: '文件名清单生成器',
    category: '文件整理',
    version: '1.0.0',
    sizeLabel: '50 KB',
    summary: '一键生成文件夹内的文件名清单',
    description: '选择一个文件夹，生成其中全部文件名的清单，可复制或保存为文本。',
    tags: ['文件清单', '一键生成', '收作业核对'],
    steps: [
      openTool('文件名清单生成器'),
      { title: '选择文件夹', text: '点“选择文件夹”，选中要整理的文件夹。' },
      { title: '导出清单', text: '清单生成后可复制，或保存为文本文件。' },
    ],
  }),
  embedded({
    id: 'text-cleaner',
    name: '文本格式整理器',
    category: '文字处理',
    version: '1.0.0',
    sizeLabel: '50 KB',
    summary: '快速清理杂乱换行和空格',
    description: '从网页或 PDF 复制来的文字常有多余换行和空格，粘贴进来一键整理。',
    tags: ['清理换行', '去除空格', '一键整理'],
    steps: [
      openTool('文本格式整理器'),
      { title: '粘贴文字', text: '把需要整理的文字粘贴到左侧。' },
      { title: '一键整理', text: '点“整理”，右侧得到干净的文字，可直接复制。' },
    ],
  }),
  embedded({
    id: 'qr-generator',
    name: '二维码生成器',
    category: '课堂分享',
    version: '1.1.0',
    sizeLabel: '31 KB',
    html: true,
    summary: '离线把文字或链接生成二维码',
    description: '在浏览器中离线运行，把链接或一段文字生成二维码，可保存为图片。',
    tags: ['离线生成', '链接分享', '保存图片'],
    steps: [
      openTool('二维码生成器', 'html'),
      { title: '输入内容', text: '输入链接或文字，二维码会立即生成。' },
      { title: '保存分享', text: '点“保存图片”，放进课件或发到班级群。' },
    ],
  }),
  remote({
    id: '7-zip',
    name: '7-Zip',
    category: '文件整理',
    platform: 'Windows 10/11',
    summary: '免费压缩、解压和打包教学资源',
    description: '开源免费的压缩软件，支持常见压缩格式。平台仅提供官方页面入口，不托管第三方安装包。',
    tags: ['压缩解压', '开源免费', '常见格式'],
    steps: [
      { title: '访问官网', text: '点击“访问官网”，打开 7-Zip 官方下载页面。' },
      { title: '下载安装', text: '按电脑系统选择安装包，下载后双击安装。' },
      { title: '开始使用', text: '在文件上点右键，即可压缩或解压。' },
    ],
    includes: '官方安装包（从官网获取）',
    downloadUrl: 'https://www.7-zip.org/download.html',
  }),
  remote({
    id: 'handbrake',
    name: 'HandBrake',
    category: '音视频处理',
    platform: 'Windows / macOS / Linux',
    summary: '免费转换和压缩课堂视频',
    description: '开源免费的视频转换软件，可把课堂录像压缩成便于分享的大小。平台仅提供官方页面入口，不托管第三方安装包。',
    tags: ['视频压缩', '格式转换', '开源免费'],
    steps: [
      { title: '访问官网', text: '点击“访问官网”，打开 HandBrake 官方下载页面。' },
      { title: '下载安装', text: '选择对应系统的安装包，下载后安装。' },
      { title: '转换视频', text: '打开视频，选择预设，点“开始编码”。' },
    ],
    includes: '官方安装包（从官网获取）',
    downloadUrl: 'https://handbrake.fr/downloads.php',
  }),
  remote({
    id: 'pdf24',
    name: 'PDF24',
    category: '文档处理',
    platform: 'Windows 10/11',
    summary: '免费合并、拆分、压缩和转换 PDF',
    description: '免费的 PDF 工具集，合并、拆分、压缩和转换 PDF 都能完成。平台仅提供官方页面入口，不托管第三方安装包。',
    tags: ['PDF 合并', 'PDF 压缩', '格式转换'],
    steps: [
      { title: '访问官网', text: '点击“访问官网”，打开 PDF24 官方页面。' },
      { title: '下载安装', text: '下载 PDF24 Creator 安装包并安装。' },
      { title: '处理 PDF', text: '打开工具箱，选择合并、拆分或压缩等功能。' },
    ],
    includes: '官方安装包（从官网获取）',
    downloadUrl: 'https://tools.pdf24.org/zh/creator',
  }),
];

// The tools whose name, category, summary, description and tags contain the query.
export function filterTools(tools: readonly ToolboxTool[], query: string): ToolboxTool[] {
  const q = query.trim().toLocaleLowerCase('zh-CN');
  if (q === '') return [...tools];
  return tools.filter((t) =>
    [t.name, t.category, t.summary, t.description, ...t.tags].join(' ').toLocaleLowerCase('zh-CN').includes(q),
  );
}

export function deliveryLabel(tool: ToolboxTool): string {
  if (tool.delivery === 'remote') return '官方链接';
  return tool.artifactType === 'html' ? '离线网页' : '独立 EXE';
}

export function isNewTool(tool: ToolboxTool): boolean {
  return tool.releasedInVersion === '1.2.20';
}
