// The file pages in a real browser: the teaching page, the global search, the recycle
// bin, the toolbox and the resource library, each through the back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserRun, openWorkspace, pageCommand, saveScreenshot, shellReady, statusText, waitFor } from './support.mjs';

const run = browserRun({ folders: { place: 'qv-e2e-files-', outside: 'qv-e2e-files-src-' } });

// Answers the web host's path prompts with the queued paths and accepts confirmations.
// Confirmations are accepted unless a false is queued in `confirms`.
function answerDialogs(page) {
  const paths = [];
  const confirms = [];
  const seen = [];
  page.on('dialog', async (dialog) => {
    seen.push(dialog.message());
    if (dialog.type() === 'prompt') {
      const next = paths.shift();
      if (next === undefined) await dialog.dismiss();
      else await dialog.accept(next);
    } else if (confirms.length > 0 && confirms.shift() === false) {
      await dialog.dismiss();
    } else {
      await dialog.accept();
    }
  });
  return { paths, confirms, seen };
}

test('the teaching page creates folders and files, imports by moving and keeps class notes', async () => {
  const page = await run.browser.context.newPage();
  const dialogs = answerDialogs(page);
  const workspace = await openWorkspace(page, run.host, run.place, '/teaching');
  const root = join(workspace.rootPath, '教学');
  await page.getByText('这里还没有教学资料').waitFor();
  assert.equal(await page.locator('.teaching-toolbar__path').textContent(), root);

  // A name with "?" is refused before any command runs.
  const head = page.locator('.teaching-page__head');
  await head.getByRole('button', { name: '新建', exact: true }).click();
  await head.getByRole('menuitem', { name: '新建文件夹' }).click();
  const nameDialog = page.getByRole('dialog', { name: '新建文件夹' });
  await nameDialog.getByPlaceholder('例如：课件、教案、练习').fill('第一单元?');
  await nameDialog.getByRole('button', { name: '创建' }).click();
  assert.equal(await nameDialog.getByRole('alert').textContent(), '名称不能包含 \\ / : * ? " < > |');
  await nameDialog.getByPlaceholder('例如：课件、教案、练习').fill('第一单元');
  await nameDialog.getByRole('button', { name: '创建' }).click();
  await nameDialog.waitFor({ state: 'detached' });
  await page.locator('.file-row', { hasText: '第一单元' }).waitFor();

  await head.getByRole('button', { name: '新建', exact: true }).click();
  await head.getByRole('menuitem', { name: 'Word 文档' }).click();
  const word = page.locator('.file-row', { hasText: 'DOCX' });
  await word.waitFor();
  // Folders first.
  assert.match(await page.locator('.file-row').first().textContent(), /第一单元.*文件夹/);

  // Import by moving, ticked as the default.
  const source = join(run.outside, '教案.txt');
  writeFileSync(source, '第一课时：导入新课');
  await head.getByRole('button', { name: '导入', exact: true }).click();
  await head.getByRole('menuitem', { name: '导入文件', exact: true }).click();
  const choice = page.getByRole('dialog', { name: '导入教学资料' });
  await choice.getByText('移动', { exact: true }).click();
  await choice.getByLabel('是否设置为默认').check();
  dialogs.paths.push(source);
  await choice.getByRole('button', { name: '继续选择文件' }).click();
  await choice.waitFor({ state: 'detached' });
  await page.locator('.file-row', { hasText: '教案' }).waitFor();
  assert.match(await statusText(page), /已移动导入 1 项/);
  assert.equal(existsSync(source), false);
  assert.equal(existsSync(join(root, '教案.txt')), true);
  assert.deepEqual((await pageCommand(page, 'setting_get', { key: 'fileImport.defaultMode' })).value, 'move');

  // The next import opens the picker at once with the stored mode.
  const second = join(run.outside, '练习.txt');
  writeFileSync(second, '练习一');
  dialogs.paths.push(second);
  await head.getByRole('button', { name: '导入', exact: true }).click();
  await head.getByRole('menuitem', { name: '导入文件', exact: true }).click();
  await page.locator('.file-row', { hasText: '练习' }).waitFor();
  assert.equal(existsSync(second), false);
  assert.equal(await page.getByRole('dialog', { name: '导入教学资料' }).count(), 0);

  // A text file previews its text; a class note is saved for it.
  await page.locator('.file-row', { hasText: '教案' }).click();
  await page.locator('.file-preview__text', { hasText: '第一课时：导入新课' }).waitFor();
  const notes = page.locator('.teaching-notes');
  await notes.getByPlaceholder('例如：八(1)班上到第三课时；八(2)班已上完').fill('八(1)班上到第三课时');
  await notes.getByRole('button', { name: '保存' }).click();
  await waitFor(async () => /备注已保存/.test(await statusText(page)));
  const [record] = (await pageCommand(page, 'file_list_children', { directory: root })).filter((r) => r.fileName === '教案.txt');
  const annotations = await pageCommand(page, 'annotation_list', { targetType: 'file', targetId: record.id });
  assert.deepEqual(annotations.map((a) => a.content), ['八(1)班上到第三课时']);
  await page.locator('.teaching-recent__item', { hasText: '教案' }).waitFor();
  await saveScreenshot(page, 'teaching.png', { settle: 300 });

  // Entering the folder and coming back.
  await page.locator('.file-row', { hasText: '第一单元' }).dblclick();
  await page.getByText('这里还没有教学资料').waitFor();
  assert.equal(await page.locator('.teaching-toolbar__path').textContent(), join(root, '第一单元'));
  await page.getByRole('button', { name: '← 上一级' }).click();
  await page.locator('.file-row', { hasText: '教案' }).waitFor();

  // Delete asks and moves the file into the recycle bin.
  await page.locator('.file-row', { hasText: '练习' }).click();
  await page.locator('.teaching-list').press('Delete');
  await page.locator('.file-row', { hasText: '练习' }).waitFor({ state: 'detached' });
  assert.ok(dialogs.seen.includes('删除“练习.txt”并移入回收站？'));
  const bin = await pageCommand(page, 'recycle_unified_list', {});
  assert.deepEqual(bin.map((e) => e.displayName), ['练习.txt']);
  await page.close();
});

test('copy and paste into a folder with the same name asks and keeps both', async () => {
  const page = await run.browser.context.newPage();
  answerDialogs(page);
  await page.goto(run.host.origin + '/teaching');
  await shellReady(page);
  await page.locator('.file-row', { hasText: '教案' }).click();
  await page.locator('.teaching-list').press('Control+c');
  assert.match(await statusText(page), /已复制，在目标文件夹中粘贴/);
  await page.locator('.teaching-list').press('Control+v');
  const same = page.getByRole('dialog', { name: '目标中已有同名文件' });
  await same.waitFor();
  assert.match(await same.textContent(), /“教案.txt”已存在于“教学”。请选择处理方式。/);
  await same.getByRole('button', { name: '保留两者' }).click();
  await waitFor(async () => /已复制到目标文件夹/.test(await statusText(page)));
  assert.equal(await page.locator('.file-row', { hasText: '教案' }).count(), 2);
  await page.close();
});

test('the global search finds a notification and a task and opens their previews', async () => {
  const page = await run.browser.context.newPage();
  await page.goto(run.host.url);
  await pageCommand(page, 'notification_create', { title: '关于期中考试安排的通知', notificationType: 'meeting', body: '请各位老师周五前提交试卷。' });
  await pageCommand(page, 'task_create', {
    content: '期中考试监考',
    description: '[[priority:high]]\n[[remind:0]]\n带好监考证',
    dueAt: null,
    sourceNotificationId: null,
    isMaterialSubmission: false,
  });
  await pageCommand(page, 'meeting_research_save', {
    id: 'meeting-7f0c1d2e-3a4b-4c5d-8e9f-001122334455',
    recordType: 'meeting',
    title: '期中考试质量分析会',
    content: '各科分析试卷得失。',
    images: [],
    audios: [],
  });
  await page.goto(run.host.origin + '/teaching');
  await shellReady(page);

  // White space only asks for a keyword.
  await page.locator('#global-search').fill('   ');
  await page.locator('#global-search').press('Enter');
  await waitFor(async () => /请输入搜索关键词/.test(await statusText(page)));
  assert.equal(await page.locator('.search-results').count(), 0);

  await page.locator('#global-search').fill('期中考试');
  await page.getByRole('button', { name: '搜索', exact: true }).click();
  const results = page.locator('.search-results');
  await results.waitFor();
  assert.match(await results.textContent(), /3 项；点击即可打开。只检索平台元数据，不读取 Office\/PDF 正文。/);

  await results.locator('.search-hit', { hasText: '质量分析会' }).click();
  const viewer = page.getByRole('dialog', { name: '期中考试质量分析会' });
  await viewer.getByText('各科分析试卷得失。').waitFor();
  assert.match(await statusText(page), /已打开记录：期中考试质量分析会/);
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });

  await results.locator('.search-hit', { hasText: '监考' }).click();
  const taskPreview = page.getByRole('dialog', { name: '待办详情' });
  await taskPreview.waitFor();
  assert.match(await taskPreview.textContent(), /期中考试监考.*状态待处理截止时间未设置备注带好监考证/);
  await taskPreview.locator('.file-dialog__actions').getByRole('button', { name: '关闭' }).click();

  await results.locator('.search-hit', { hasText: '通知' }).click();
  const noticePreview = page.getByRole('dialog', { name: '通知详情' });
  await noticePreview.waitFor();
  assert.match(await noticePreview.textContent(), /请各位老师周五前提交试卷。/);
  assert.match(await statusText(page), /已打开通知：关于期中考试安排的通知/);
  await saveScreenshot(page, 'search.png');
  await page.keyboard.press('Escape');
  await noticePreview.waitFor({ state: 'detached' });

  // Navigation clears the results.
  await page.locator('.sidebar').getByText('工具箱').click();
  await results.waitFor({ state: 'detached' });
  await page.close();
});

test('the recycle bin lists by category, restores a file and deletes a record for good', async () => {
  const page = await run.browser.context.newPage();
  const dialogs = answerDialogs(page);
  await page.goto(run.host.url);
  const [task] = await pageCommand(page, 'task_list', { status: 'pending' });
  await pageCommand(page, 'task_delete', { id: task.id });
  await pageCommand(page, 'meeting_research_delete', { id: 'meeting-7f0c1d2e-3a4b-4c5d-8e9f-001122334455' });
  await page.goto(run.host.origin + '/recycle-bin');
  await shellReady(page);
  const entries = page.locator('.recycle-entry');
  await entries.first().waitFor();
  assert.equal(await entries.count(), 3);
  assert.match(await page.locator('.recycle-page__folder').textContent(), /^回收目录：.*\/\.quorvane\/recycle$/);

  await page.getByRole('tab', { name: /^教学/ }).click();
  assert.deepEqual(await entries.locator('.recycle-entry__name').allTextContents(), ['练习.txt']);
  await page.getByRole('tab', { name: /^资源/ }).click();
  await page.getByText('当前分类没有已删除内容。').waitFor();

  await page.getByRole('tab', { name: /^事务/ }).click();
  assert.deepEqual((await entries.locator('.recycle-entry__name').allTextContents()).sort(), ['期中考试监考', '期中考试质量分析会'].sort());
  await saveScreenshot(page, 'recycle.png');
  await entries.filter({ hasText: '质量分析会' }).getByRole('button', { name: '查看' }).click();
  const viewer = page.getByRole('dialog', { name: '期中考试质量分析会' });
  await viewer.getByText('各科分析试卷得失。').waitFor();
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '全部永久删除' }).click();
  await waitFor(async () => (await entries.count()) === 0);
  assert.ok(dialogs.seen.some((m) => m.startsWith('从平台永久删除“事务”分类中的全部 2 项？')));

  await page.getByRole('tab', { name: /^全部/ }).click();
  await entries.filter({ hasText: '练习.txt' }).getByRole('button', { name: '恢复' }).click();
  await page.getByText('回收站是空的。').waitFor();
  const root = join((await pageCommand(page, 'workspace_get', {})).rootPath, '教学');
  assert.equal(existsSync(join(root, '练习.txt')), true);
  await page.close();
});

test('the toolbox finds a tool by a tag and unpacks it into a chosen folder', async () => {
  const page = await run.browser.context.newPage();
  const dialogs = answerDialogs(page);
  await page.goto(run.host.origin + '/toolbox');
  await shellReady(page);
  assert.equal(await page.getByLabel('当前共 15 款工具').textContent(), '15 款工具');
  await saveScreenshot(page, 'toolbox.png');

  await page.getByPlaceholder('搜索工具名称或用途').fill('双击即用');
  assert.deepEqual(await page.locator('.tool-card h2').allTextContents(), ['点名器']);
  await page.getByPlaceholder('搜索工具名称或用途').fill('没有这种工具');
  await page.getByText('没有找到相关工具').waitFor();
  await page.getByRole('button', { name: '清除搜索' }).click();
  assert.equal(await page.locator('.tool-card').count(), 15);

  const card = page.locator('.tool-card[data-tool-id="roll-call"]');
  await card.getByRole('button', { name: '使用说明' }).click();
  const guide = page.getByRole('dialog', { name: '点名器' });
  assert.match(await guide.textContent(), /只需要三步.*准备名单.*获取后包含 点名器\.exe、名单\.txt/);
  await guide.getByRole('button', { name: '我知道了' }).click();

  const target = mkdtempSync(join(tmpdir(), 'qv-e2e-tool-'));
  try {
    dialogs.paths.push(target);
    await card.getByRole('button', { name: '获取工具' }).click();
    await waitFor(async () => /点名器/.test(await statusText(page)) && !/正在准备/.test(await statusText(page)));
    const line = await statusText(page);
    assert.match(line, /^“点名器”已放入 .*点名器，文件夹已为你打开。双击“点名器\.exe”即可使用。$/, line);
    assert.ok(dialogs.seen.includes('选择“点名器”的保存位置：请输入完整路径'));
    assert.equal(existsSync(join(target, '点名器', '名单.txt')), true);
  } finally {
    rmSync(target, { recursive: true, force: true });
  }
  await page.close();
});

test('the resource library adds a category, imports into it, refuses clashing names and deletes', async () => {
  const page = await run.browser.context.newPage();
  const dialogs = answerDialogs(page);
  await page.goto(run.host.origin + '/resources');
  await shellReady(page);
  const categories = page.locator('.res-cat__name');
  await categories.first().waitFor();
  assert.deepEqual(await categories.allTextContents(), ['课堂放映', '教学观摩', '讲座培训', '我的精品课', '图文资料', '软件工具', '其他资源', '手机文件传输']);
  const workspaceRoot = (await pageCommand(page, 'workspace_get', {})).rootPath;
  const resources = join(workspaceRoot, '资源');

  // A new category: bad names are refused inside the dialog.
  await page.getByRole('button', { name: '添加资源分类' }).click();
  const add = page.getByRole('dialog', { name: '添加资源分类' });
  await add.getByPlaceholder('例如：人工智能课程').fill('A/B');
  await add.getByRole('button', { name: '添加分类' }).click();
  assert.equal(await add.getByRole('alert').textContent(), '名称不能包含 \\ / : * ? < > | "，也不能以句点或空格结尾');
  await add.getByPlaceholder('例如：人工智能课程').fill('人工智能课程');
  await add.getByRole('button', { name: '添加分类' }).click();
  await add.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /分类“人工智能课程”已创建/);
  assert.equal(await page.locator('.res-detail__title').textContent(), '人工智能课程');
  assert.equal(existsSync(join(resources, '人工智能课程')), true);

  // Import a file into it, then the same name again: declining imports nothing.
  const lesson = join(run.outside, '第一课.pptx');
  writeFileSync(lesson, 'slides');
  // The default import mode is still "move" from the teaching test.
  dialogs.paths.push(lesson);
  await page.locator('.res-toolbar').getByRole('button', { name: '导入', exact: true }).click();
  await page.locator('.res-toolbar').getByRole('menuitem', { name: '导入文件', exact: true }).click();
  await page.locator('.file-row', { hasText: '第一课.pptx' }).waitFor();
  assert.match(await statusText(page), /已移动导入 1 个资源/);
  const stored = (await pageCommand(page, 'setting_get', { key: 'resources.library.v1' })).value;
  const item = stored.items.find((i) => i.name === '第一课.pptx');
  assert.equal(item.resourceType, 'presentation');
  assert.equal(item.categoryId, stored.categories.find((c) => c.name === '人工智能课程').id);
  assert.match(item.id, /^res-[0-9a-f-]{36}$/);

  writeFileSync(lesson, 'slides again');
  dialogs.confirms.push(false);
  dialogs.paths.push(lesson);
  await page.locator('.res-toolbar').getByRole('button', { name: '导入', exact: true }).click();
  await page.locator('.res-toolbar').getByRole('menuitem', { name: '导入文件', exact: true }).click();
  await waitFor(async () => /已移动导入 0 个资源/.test(await statusText(page)));
  assert.ok(dialogs.seen.includes('“第一课.pptx”已存在。是否继续并自动生成不重名的新名称？'));
  assert.equal(existsSync(lesson), true);

  await saveScreenshot(page, 'resources.png', { settle: 300 });

  // Renaming a category to the name of another is refused.
  await page.getByRole('button', { name: '重命名人工智能课程' }).click();
  const rename = page.getByRole('dialog', { name: '重命名分类文件夹' });
  await rename.getByLabel('新名称').fill('课堂放映');
  await rename.getByRole('button', { name: '保存名称' }).click();
  assert.equal(await rename.getByRole('alert').textContent(), '已经存在同名分类文件夹。');

  // A folder of the new name already on disk: the category takes the suffixed name.
  mkdirSync(join(resources, '讲义'));
  await rename.getByLabel('新名称').fill('讲义');
  await rename.getByRole('button', { name: '保存名称' }).click();
  await rename.waitFor({ state: 'detached' });
  const renamedName = await page.locator('.res-detail__title').textContent();
  assert.match(renamedName, /^讲义.+/);
  assert.match(await statusText(page), new RegExp(`分类已重命名为“${renamedName.replace(/[()]/g, '\\$&')}”`));
  const moved = (await pageCommand(page, 'setting_get', { key: 'resources.library.v1' })).value;
  assert.equal(moved.items.find((i) => i.name === '第一课.pptx').path, join(resources, renamedName, '第一课.pptx'));
  assert.equal(existsSync(join(resources, renamedName, '第一课.pptx')), true);

  // Opening a resource whose file is gone marks it missing and hides it.
  const notes = join(run.outside, '讲稿.txt');
  writeFileSync(notes, '讲稿');
  dialogs.paths.push(notes);
  await page.locator('.res-toolbar').getByRole('button', { name: '导入', exact: true }).click();
  await page.locator('.res-toolbar').getByRole('menuitem', { name: '导入文件', exact: true }).click();
  const notesRow = page.locator('.file-row', { hasText: '讲稿.txt' });
  await notesRow.waitFor();
  rmSync(join(resources, renamedName, '讲稿.txt'));
  await notesRow.dblclick();
  await notesRow.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /原文件不存在，可能已被移动或删除。/);
  const marked = (await pageCommand(page, 'setting_get', { key: 'resources.library.v1' })).value;
  assert.equal(marked.items.find((i) => i.name === '讲稿.txt').missing, true);

  // Deleting moves the file into the recycle bin and out of the index.
  await page.locator('.file-row', { hasText: '第一课.pptx' }).getByRole('button', { name: '删除' }).click();
  await page.locator('.file-row', { hasText: '第一课.pptx' }).waitFor({ state: 'detached' });
  assert.match(await statusText(page), /资源已移入回收站/);
  assert.ok(dialogs.seen.includes('删除「第一课.pptx」并移入平台回收站？'));
  const bin = await pageCommand(page, 'recycle_unified_list', {});
  assert.ok(bin.some((e) => e.displayName === '第一课.pptx'));
  const after = (await pageCommand(page, 'setting_get', { key: 'resources.library.v1' })).value;
  assert.equal(after.items.some((i) => i.name === '第一课.pptx'), false);

  // The phone transfer starts closed.
  await page.getByRole('button', { name: '手机传输' }).click();
  const phone = page.getByRole('dialog', { name: '手机文件传输' });
  await phone.getByText('手机文件传输默认关闭，需要时再手动开启。').waitFor();
  assert.match(await phone.textContent(), /本次已上传成功 0 个文件/);
  await phone.getByRole('button', { name: '关闭' }).click();
  await page.close();
});

test('dragging rows moves a file into a folder and refuses a folder onto itself', async () => {
  const page = await run.browser.context.newPage();
  await page.goto(run.host.origin + '/teaching');
  await shellReady(page);
  const folderRow = page.locator('.file-row', { hasText: '第一单元' });
  const fileRow = page.locator('.file-row', { hasText: '新建文档' });
  await fileRow.waitFor();

  const drag = async (from, to, { ctrl = false } = {}) => {
    const a = await from.boundingBox();
    const b = await to.boundingBox();
    await page.mouse.move(a.x + 40, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(a.x + 60, a.y + a.height / 2 + 10, { steps: 4 });
    await page.mouse.move(b.x + 50, b.y + b.height / 2, { steps: 6 });
    if (ctrl) await page.keyboard.down('Control');
    await page.mouse.up();
    if (ctrl) await page.keyboard.up('Control');
  };

  // The floating label names the action and the folder under the pointer.
  const a = await fileRow.boundingBox();
  const b = await folderRow.boundingBox();
  await page.mouse.move(a.x + 40, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + 50, b.y + b.height / 2, { steps: 8 });
  assert.equal(await page.locator('.row-drag-label').textContent(), '移动到第一单元新建文档.docx');
  await page.mouse.up();
  await waitFor(async () => /已移动到目标文件夹/.test(await statusText(page)));
  await fileRow.waitFor({ state: 'detached' });
  const root = join((await pageCommand(page, 'workspace_get', {})).rootPath, '教学');
  assert.equal(existsSync(join(root, '第一单元', '新建文档.docx')), true);

  const secondRow = page.locator('.file-row', { hasText: '练习' });
  await drag(folderRow, folderRow);
  await waitFor(async () => /不能移动到该文件夹/.test(await statusText(page)));

  // Ctrl at release copies.
  await drag(secondRow, folderRow, { ctrl: true });
  await waitFor(async () => /已复制到目标文件夹/.test(await statusText(page)));
  assert.equal(existsSync(join(root, '练习.txt')), true);
  assert.equal(existsSync(join(root, '第一单元', '练习.txt')), true);
  await page.close();
});
