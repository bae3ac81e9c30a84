// The class materials folder: where it lies, when it counts as set up, and the folder
// structures offered for it.
import { classFolderName, type HomeroomClass } from '../../documents/homeroom';
import { joinPath, separatorOf, trimTrailingSeparators } from '../../shell/paths';

export const HOMEROOM_FOLDER = '班主任';

export const FOLDER_STRUCTURES = [
  { id: 'lite', name: '精简版', hint: '核心目录，轻量起步', folders: ['01 学生基本信息', '02 班级管理', '03 教学资料', '04 家校沟通', '05 活动与总结'] },
  {
    id: 'standard',
    name: '标准版',
    hint: '推荐：覆盖常用班务与留痕',
    folders: [
      '01 学生基本信息',
      '02 班级建设',
      '03 班级管理常规',
      '04 课表与座位表',
      '05 值日安排',
      '06 作业与背诵登记',
      '07 奖励与评价',
      '08 家校沟通',
      '09 班会与家长会',
      '10 班干部与课代表',
      '11 工作计划与反思',
      '12 学期总结',
      '13 比赛与活动',
    ],
  },
  { id: 'custom', name: '自定义', hint: '可改名称、增删目录', folders: ['01 学生基本信息', '02 班级管理', '03 活动照片', '04 家校沟通', '05 其他存档'] },
] as const;

export type StructureId = (typeof FOLDER_STRUCTURES)[number]['id'];

export function classFolderPath(rootPath: string, room: Pick<HomeroomClass, 'schoolYear' | 'semester' | 'grade' | 'className'>): string {
  const sep = separatorOf(rootPath);
  return joinPath(sep, trimTrailingSeparators(rootPath, sep), HOMEROOM_FOLDER, classFolderName(room));
}

// A folder that already holds a real subfolder counts as set up.
export function holdsStructure(children: readonly { isDirectory?: boolean | null; fileName: string; status?: string | null }[]): boolean {
  return children.some(
    (c) => c.isDirectory === true && (c.status ?? 'active') === 'active' && c.fileName !== '' && !c.fileName.startsWith('.') && c.fileName !== '事件台账',
  );
}

export function nextCustomFolder(count: number): string {
  return `${String(count + 1).padStart(2, '0')} 新目录`;
}

export const BAD_NAME_CHARS = ['\\', '/', ':', '*', '?', '"', '<', '>', '|'];

export function folderNameProblem(name: string): string | null {
  if (name.trim() === '') return '请输入文件夹名称';
  if (BAD_NAME_CHARS.some((c) => name.includes(c))) return `名称不能包含 ${BAD_NAME_CHARS.join(' ')}`;
  return null;
}

export function parentOf(path: string, floor: string): string | null {
  if (path === floor) return null;
  const sep = separatorOf(path);
  const at = path.lastIndexOf(sep);
  if (at <= 0) return null;
  const up = path.slice(0, at);
  return up.length < floor.length ? floor : up;
}
