// The homeroom workspace in a real browser: a class is created, its roster filled from
// pasted names and from a CSV file, the seats arranged and exported as PNG, and a
// backup from another version refused. Every change reaches the stored document.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWebHost, startBrowser, repo, pageCommand, waitFor } from './support.mjs';

let host;
let browser;
let place;

before(async () => {
  host = await startWebHost();
  browser = await startBrowser();
  place = mkdtempSync(join(tmpdir(), 'qv-e2e-homeroom-'));
});

after(async () => {
  await browser?.stop();
  await host?.stop();
  if (place) rmSync(place, { recursive: true, force: true, maxRetries: 5 });
});

// Answers the page's file pickers (prompts) from a queue and accepts its confirmations.
function answerDialogs(page) {
  const paths = [];
  const confirms = [];
  page.on('dialog', async (d) => {
    if (d.type() === 'prompt') await d.accept(paths.shift() ?? '');
    else {
      confirms.push(d.message());
      await d.accept();
    }
  });
  return { paths, confirms };
}

async function storedDocument(page) {
  const entry = await pageCommand(page, 'setting_get', { key: 'homeroom.workspace.v1' });
  return entry?.value ?? null;
}

async function statusText(page) {
  return (await page.locator('.status-line').textContent()) ?? '';
}

test('a class is created, its roster filled, its seats arranged and exported', async () => {
  const page = await browser.context.newPage();
  const dialogs = answerDialogs(page);
  await page.goto(host.url);
  await pageCommand(page, 'workspace_initialize', { rootPath: place, reopenExisting: false });
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByText('开始管理你的班级').waitFor();

  // A new class.
  await page.locator('.hr-empty-card').getByRole('button', { name: '新建班级' }).click();
  const classDialog = page.getByRole('dialog', { name: '新建班级' });
  await classDialog.getByLabel('年级').fill('  ');
  assert.equal(await classDialog.getByRole('button', { name: '创建班级' }).isDisabled(), true);
  await classDialog.getByLabel('年级').fill('七年级');
  await classDialog.getByLabel('班级').fill('（3）班');
  await classDialog.getByRole('button', { name: '创建班级' }).click();
  await classDialog.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /班级已创建，可以开始整理资料与名单/);
  assert.equal(
    await page.getByLabel('当前班级').locator('option:checked').textContent(),
    '2026—2027学年第一学期｜七年级（3）班',
  );

  // Names pasted, then a roster file with a repeat and a bad height.
  await page.getByRole('button', { name: '名单', exact: true }).click();
  await page.getByRole('button', { name: '粘贴姓名' }).click();
  const paste = page.getByRole('dialog', { name: '粘贴学生姓名' });
  await paste.getByLabel('学生姓名').fill('张一\n李二，王三；张一');
  await paste.getByText('已识别 3 个不重复姓名。').waitFor();
  await paste.getByRole('button', { name: '生成导入预览' }).click();
  const preview = page.getByRole('dialog', { name: '导入预览（全部 3 条）' });
  await preview.getByRole('button', { name: '确认导入 3 条' }).click();
  assert.match(await statusText(page), /成功导入 3 名学生/);

  const csv = join(place, '名单.csv');
  writeFileSync(
    csv,
    '姓名,性别,学号,身高（cm）,家长联系方式\n赵四,男,20260104,172.5cm,13812345678\n钱五,女,20260105,300,\n赵四,男,20260104,170,\n',
  );
  dialogs.paths.push(csv);
  await page.getByRole('button', { name: '导入名单' }).click();
  const filePreview = page.getByRole('dialog', { name: '导入预览（全部 2 条）' });
  await filePreview.getByText('空白或重复已跳过 1 条，另有2条提示。确认后写入名单。').waitFor();
  await filePreview.getByRole('button', { name: '确认导入 2 条' }).click();
  assert.match(await statusText(page), /成功导入 2 名学生，另有2条提示/);
  const rows = page.locator('.hr-table tbody tr');
  assert.equal(await rows.count(), 5);
  assert.match(await rows.first().textContent(), /赵四男20260104172\.5 cm13812345678/);
  await page.getByRole('button', { name: '隐藏联系方式与身份证' }).click();
  assert.match(await rows.first().textContent(), /138\*\*\*\*5678/);

  // The automatic save stores the roster.
  await page.locator('.hr-save', { hasText: '已保存' }).waitFor();
  const saved = await waitFor(async () => {
    const doc = await storedDocument(page);
    return doc?.classes?.[0]?.students?.length === 5 ? doc : null;
  });
  assert.ok(saved, 'the stored document holds the five students');
  const stored = saved.classes[0];
  assert.equal(stored.grade, '七年级');
  assert.deepEqual(
    stored.students.map((s) => s.name),
    ['赵四', '钱五', '李二', '王三', '张一'],
  );
  assert.equal(stored.students[0].height, 172.5);
  assert.equal(stored.seatingPlans[0].name, '第一份座位表');

  // Seats arranged automatically; then exported as PNG.
  await page.getByRole('button', { name: '座位', exact: true }).click();
  await page.getByText('5人 · 点击姓名后，再选择上方标有“放这里”的空座位').waitFor();
  await page.getByRole('button', { name: '自动排座' }).click();
  await page.getByText('全部学生已入座').waitFor();
  assert.match(await statusText(page), /自动排座完成。再次点击会按同样规则换一种排法。/);
  assert.equal(await page.locator('.hr-seat .hr-seat__name').count(), 5);
  mkdirSync(join(repo, 'e2e', 'screenshots'), { recursive: true });
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-seating.png') });

  const png = join(place, '座位表.png');
  dialogs.paths.push(png);
  await page.getByRole('button', { name: '导出 PNG' }).click();
  await waitFor(() => existsSync(png), { timeout: 20000 });
  assert.deepEqual([...readFileSync(png).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  const withArtifact = await waitFor(async () => {
    const doc = await storedDocument(page);
    return doc?.recentArtifacts?.length === 1 ? doc : null;
  });
  assert.ok(withArtifact, 'the export is listed as a recent artifact');
  assert.deepEqual(
    { kind: withArtifact.recentArtifacts[0].kind, title: withArtifact.recentArtifacts[0].title, detail: withArtifact.recentArtifacts[0].detail },
    { kind: 'seating', title: '第一份座位表', detail: 'PNG · 5人' },
  );
  assert.equal(Object.keys(withArtifact.classes[0].seatingPlans[0].seats).length, 5);

  const pdf = join(place, '座位表.pdf');
  dialogs.paths.push(pdf);
  await page.getByRole('button', { name: 'A4 打印版' }).click();
  await page.locator('.status-line', { hasText: 'A4 打印版已保存，可直接打开 PDF 打印' }).waitFor({ timeout: 20000 });
  assert.equal(readFileSync(pdf).subarray(0, 5).toString('latin1'), '%PDF-');
  await page.close();
});

test('class management and backups keep at least one class and refuse foreign files', async () => {
  const page = await browser.context.newPage();
  const dialogs = answerDialogs(page);
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByLabel('当前班级').waitFor();

  // Archiving the only class is refused.
  await page.getByRole('button', { name: '管理班级' }).click();
  const manager = page.getByRole('dialog', { name: '管理班级' });
  await manager.getByRole('button', { name: '归档' }).click();
  assert.match(await statusText(page), /至少保留一个在用班级；请先新建班级再归档。/);
  assert.equal(await manager.getByText('暂无归档班级。').count(), 1);
  await manager.getByRole('button', { name: '关闭' }).click();

  // A backup of another version changes nothing.
  const foreign = join(place, 'other.json');
  writeFileSync(foreign, JSON.stringify({ schemaVersion: 2, classes: [] }));
  await page.getByTestId('homeroom-restore-input').setInputFiles(foreign);
  await page.locator('.status-line', { hasText: '恢复失败：不是有效的班主任备份文件' }).waitFor();
  assert.equal((await storedDocument(page)).classes.length, 1);

  // The backup file written and read back.
  const backup = join(place, 'backup.json');
  dialogs.paths.push(backup);
  await page.getByRole('button', { name: '数据备份' }).click();
  await waitFor(() => existsSync(backup), { timeout: 10000 });
  const written = JSON.parse(readFileSync(backup, 'utf8'));
  assert.equal(written.product, 'Quorvane Platform');
  assert.equal(written.classes[0].students.length, 5);
  await page.getByTestId('homeroom-restore-input').setInputFiles(backup);
  await page.locator('.status-line', { hasText: '班主任数据备份已恢复' }).waitFor();
  assert.deepEqual(dialogs.confirms.slice(-1), ['恢复备份会覆盖当前全部班主任数据。是否继续？']);
  await page.close();
});

test('the ledger records daily observations and points, and keeps the class fund', async () => {
  const page = await browser.context.newPage();
  answerDialogs(page);
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '台账', exact: true }).click();

  // Missing homework for two students.
  const composer = page.locator('.hr-composer');
  await composer.getByLabel('作业名称').fill('数学练习册');
  await composer.getByRole('button', { name: /张一/ }).click();
  await composer.getByRole('button', { name: /李二/ }).click();
  await composer.getByText('已选2人').waitFor();
  await composer.getByRole('button', { name: '确认记录' }).click();
  assert.match(await statusText(page), /已为 2 名学生记录作业/);
  await page.locator('.hr-figure', { hasText: '今日未交作业' }).getByText('2人').waitFor();

  // Five points for one student, shown in the balance.
  await composer.getByRole('radio', { name: '加扣分' }).click();
  await composer.getByLabel('每人分值').fill('5');
  await composer.getByLabel('原因').fill('主动帮助同学');
  await composer.getByRole('button', { name: /张一/ }).click();
  await composer.getByRole('button', { name: '确认记录' }).click();
  await page.locator('.hr-figure', { hasText: '今日加分' }).getByText('5分').waitFor();
  assert.match(await composer.getByRole('button', { name: /张一/ }).textContent(), /5 分/);
  await page.locator('.hr-table', { hasText: '主动帮助同学 +5分' }).waitFor();

  // The class fund.
  await page.getByRole('button', { name: '班费收支' }).click();
  const fund = page.getByRole('dialog', { name: '班费收支' });
  await fund.getByRole('button', { name: '保存记录' }).click();
  assert.match(await statusText(page), /请填写大于 0 的金额/);
  await fund.getByLabel('金额（元）').fill('100');
  await fund.getByLabel('备注').fill('班费收取');
  await fund.getByRole('button', { name: '保存记录' }).click();
  await fund.getByRole('radio', { name: '支出' }).click();
  await fund.getByLabel('金额（元）').fill('30.5');
  await fund.getByRole('button', { name: '保存记录' }).click();
  await fund.getByText('¥ 69.50').waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-fund.png') });
  await fund.getByRole('button', { name: '关闭' }).click();

  const stored = await waitFor(async () => {
    const doc = await storedDocument(page);
    const c = doc?.classes?.[0];
    return c?.studentDailyRecords?.length === 2 && c?.classFundTransactions?.length === 2 ? c : null;
  });
  assert.ok(stored, 'the records and fund entries are stored');
  const [points, homework] = stored.studentDailyRecords;
  assert.equal(homework.type, 'homework');
  assert.equal(homework.homeworkStatus, 'missing');
  assert.deepEqual(Object.values(homework.studentNames).sort(), ['张一', '李二'].sort());
  assert.deepEqual(
    { type: points.type, pointsDirection: points.pointsDirection, pointsValue: points.pointsValue, content: points.content },
    { type: 'points', pointsDirection: 'plus', pointsValue: 5, content: '主动帮助同学' },
  );
  assert.deepEqual(
    stored.classFundTransactions.map((t) => [t.direction, t.amount]),
    [
      ['expense', 30.5],
      ['income', 100],
    ],
  );
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-ledger.png') });
  await page.close();
});

test('class tools build the duty roster and the class posts from the roster', async () => {
  const page = await browser.context.newPage();
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '班务', exact: true }).click();

  await page.locator('.hr-duty').getByRole('button', { name: '一键生成' }).click();
  assert.match(await statusText(page), /值日表已生成，可从左侧拖入学生，每格可多名/);
  // Roster order: 赵四, 钱五 (numbered), then 李二, 王三, 张一.
  assert.equal(await page.locator('[data-cell="周一-扫地"] .hr-duty-name').textContent(), '赵四×');
  assert.equal(await page.locator('[data-cell="周二-扫地"] .hr-duty-name').textContent(), '钱五×');

  // A student picked and placed into a second cell of the same day.
  await page.locator('.hr-duty__roster').getByRole('button', { name: '张一' }).click();
  await page.locator('[data-cell="周一-扫地"]').click({ position: { x: 4, y: 4 } });
  await page.locator('[data-cell="周一-扫地"] .hr-duty-name', { hasText: '张一' }).waitFor();
  assert.equal(await page.locator('[data-cell="周一-扫地"] .hr-duty-name').count(), 2);

  await page.getByRole('tab', { name: '职务管理' }).click();
  const monitor = page.locator('.hr-role', { hasText: '班长' }).first();
  await monitor.getByRole('button', { name: '添加学生' }).click();
  await monitor.getByLabel('为班长添加学生').selectOption({ label: '赵四' });
  await monitor.getByText('赵四').waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-tools.png') });

  const stored = await waitFor(async () => {
    const c = (await storedDocument(page))?.classes?.[0];
    return c?.dutyPlans?.length === 2 && c?.cadres?.['班长'] ? c : null;
  });
  assert.ok(stored, 'the duty plans and the post are stored');
  const zhao = stored.students.find((s) => s.name === '赵四');
  assert.deepEqual(stored.cadres['班长'], [zhao.id]);
  assert.equal(zhao.role, '班长');
  const active = stored.dutyPlans.find((d) => d.id === stored.activeDutyPlanId);
  assert.equal(active.assignments[0].roles['扫地'].length, 2);
  await page.close();
});

test('student events keep their attachments, export as a package and count in the statistics', async () => {
  const page = await browser.context.newPage();
  const dialogs = answerDialogs(page);
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '台账', exact: true }).click();
  await page.getByRole('tab', { name: '事件处置' }).click();

  const photo = join(place, '现场照片.png');
  writeFileSync(photo, Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4]));
  await page.getByRole('button', { name: '新增学生事件' }).click();
  const form = page.getByRole('dialog', { name: '新增学生事件' });
  await form.getByLabel('输入姓名或学号检索添加').fill('王');
  await form.getByRole('button', { name: '王三 · 无学号' }).click();
  await form.getByLabel(/事件经过/).fill('课间与同学争执');
  assert.equal(await form.getByRole('button', { name: '确认记录' }).isDisabled(), true);
  await form.getByLabel(/当场处理/).fill('分开双方并谈话');
  dialogs.paths.push(JSON.stringify([photo]));
  await form.getByRole('button', { name: '添加文件' }).click();
  await form.getByText('现场照片.png').waitFor();
  await form.getByRole('button', { name: '确认记录' }).click();
  await form.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /新增学生事件完成/);

  const detail = page.locator('.hr-event-detail');
  await detail.getByText('课间与同学争执').waitFor();
  await detail.getByRole('button', { name: '现场照片.png' }).waitFor();
  await page.locator('.hr-figure', { hasText: '需联系家长' }).getByText('1件').waitFor();

  // A follow-up with parent contact, then closing.
  await detail.getByRole('button', { name: '添加跟进' }).click();
  const follow = page.getByRole('dialog', { name: '添加跟进' });
  await follow.getByLabel('跟进内容').fill('已电话联系家长');
  await follow.getByLabel('本次已联系家长').check();
  await follow.getByRole('button', { name: '保存' }).click();
  await page.locator('.hr-figure', { hasText: '需联系家长' }).getByText('0件').waitFor();
  await detail.getByRole('button', { name: '标记结束' }).click();
  await page.getByRole('dialog', { name: '标记结束' }).getByRole('button', { name: '确认结束' }).click();
  await page.locator('.hr-figure', { hasText: '已结束' }).getByText('1件').waitFor();

  // The package holds the sheet and the attachment.
  const zipPath = join(place, '事件导出.zip');
  dialogs.paths.push(zipPath);
  await page.getByRole('button', { name: '导出事件' }).click();
  const exportDialog = page.getByRole('dialog', { name: '导出事件' });
  await exportDialog.getByText('预计导出 1 条事件').waitFor();
  await exportDialog.getByRole('button', { name: '开始导出' }).click();
  await page.locator('.status-line', { hasText: '已导出材料包：' }).waitFor({ timeout: 15000 });
  assert.match(await statusText(page), /（含 1 个附件）/);
  const zip = readFileSync(zipPath);
  assert.deepEqual([...zip.subarray(0, 2)], [0x50, 0x4b]);

  const stored = await waitFor(async () => {
    const c = (await storedDocument(page))?.classes?.[0];
    return c?.studentEvents?.[0]?.status === 'closed' ? c : null;
  });
  assert.ok(stored, 'the closed event is stored');
  const ev = stored.studentEvents[0];
  assert.equal(ev.closureOutcome, '已解决');
  assert.equal(ev.parentContacted, true);
  assert.equal(ev.followUps.length, 1);
  assert.equal(ev.attachments.length, 1);
  assert.ok(existsSync(ev.attachments[0].absolutePath), 'the attachment was copied into the workspace');
  assert.match(ev.attachments[0].absolutePath, /\.quorvane[\\/]homeroom-events[\\/]/);

  await page.getByRole('tab', { name: '统计台账' }).click();
  const row = page.locator('.hr-stats .hr-table tbody tr', { hasText: '王三' });
  assert.equal(await row.textContent(), '王三 无学号001000');
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-stats.png') });
  await page.close();
});

test('the class timetable is edited, checked and stored with the class', async () => {
  const page = await browser.context.newPage();
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '课表', exact: true }).click();
  await page.getByRole('button', { name: '编辑课表' }).click();
  const editor = page.getByRole('dialog', { name: '编辑班级课表' });
  await editor.getByLabel('第1节周一').fill('语文');
  await editor.getByLabel('第2节周一').fill('数学');
  await editor.getByLabel('第2节开始').fill('08:40');
  await editor.getByRole('button', { name: '保存课表' }).click();
  assert.equal(await editor.getByRole('alert').textContent(), '第 2 节与上一节时间重叠');
  await editor.getByLabel('第2节开始').fill('09:05');
  await editor.getByRole('button', { name: '保存课表' }).click();
  await editor.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /班级课表已保存（仅本班维护，不影响今日节奏）/);
  await page.locator('.hr-schedule-table .hr-course', { hasText: '语文' }).waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-schedule.png') });

  const stored = await waitFor(async () => {
    const c = (await storedDocument(page))?.classes?.[0];
    return c?.classSchedule?.classes?.[1]?.[0] === '数学' ? c : null;
  });
  assert.ok(stored, 'the class timetable is stored');
  assert.deepEqual(stored.classSchedule.classes[0], ['语文', '', '', '', '']);
  assert.equal(stored.classSchedule.periods[1].start, '09:05');
  await page.close();
});

test('a class memory is kept with its photo and linked students', async () => {
  const page = await browser.context.newPage();
  const dialogs = answerDialogs(page);
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '记忆', exact: true }).click();
  await page.getByText('故事还没有开始落笔').waitFor();
  await page.getByRole('button', { name: '收藏第一个瞬间' }).click();
  const editor = page.getByRole('dialog', { name: '记录一个值得珍藏的瞬间' });
  assert.equal(await editor.getByRole('button', { name: '保存' }).isDisabled(), true);
  await editor.getByLabel('标题').fill('我们一起赢下了接力赛');
  await editor.getByLabel(/写下这个故事/).fill('最后一棒反超，全班欢呼。');
  const photo = join(place, '接力赛.png');
  // A real one-pixel picture, so that the card can show it.
  writeFileSync(photo, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  dialogs.paths.push(JSON.stringify([photo]));
  await editor.getByRole('button', { name: '添加照片' }).click();
  await editor.getByText('接力赛.png').waitFor();
  await editor.getByRole('button', { name: '张一' }).click();
  await editor.getByLabel(/设为精选记忆/).check();
  await editor.getByRole('button', { name: '保存' }).click();
  await editor.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /这一刻已经收藏进班级记忆/);
  await page.locator('.hr-memory-card', { hasText: '我们一起赢下了接力赛' }).waitFor();
  assert.match(await page.locator('.hr-memory-hero').textContent(), /1 段珍贵记忆 · 1 位同学留下身影/);
  const shown = await waitFor(() => page.locator('.hr-memory-card__photo').evaluate((img) => img.complete && img.naturalWidth > 0));
  assert.ok(shown, 'the photo shows through the local file address');

  const stored = await waitFor(async () => {
    const c = (await storedDocument(page))?.classes?.[0];
    return c?.memories?.length === 1 ? c : null;
  });
  assert.ok(stored, 'the memory is stored');
  const m = stored.memories[0];
  assert.equal(m.featured, true);
  assert.deepEqual(Object.values(m.studentNames), ['张一']);
  assert.equal(m.photos.length, 1);
  assert.ok(existsSync(m.photos[0].absolutePath), 'the photo was copied into the workspace');
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-memories.png') });
  await page.close();
});

test('the class materials folder is set up with a structure and managed like the teaching files', async () => {
  const page = await browser.context.newPage();
  await page.goto(host.origin + '/homeroom');
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '首页', exact: true }).click();
  await page.getByText('一键创建资料文件夹').waitFor();
  await page.getByRole('radio', { name: /精简版/ }).click();
  await page.getByRole('button', { name: '创建所选结构' }).click();
  const { rootPath } = await pageCommand(page, 'workspace_get', {});
  const classDir = join(rootPath, '班主任', '2026—2027学年第一学期_七年级（3）班');
  await page.locator('.hr-files .hr-table tbody tr').first().waitFor();
  assert.equal(await page.locator('.hr-files .hr-table tbody tr').count(), 5);
  for (const name of ['01 学生基本信息', '05 活动与总结']) assert.ok(existsSync(join(classDir, name)), name);

  // A folder name is checked before anything is created.
  await page.locator('.hr-files').getByRole('button', { name: '新建', exact: true }).click();
  await page.getByRole('menuitem', { name: '新建文件夹' }).click();
  const naming = page.getByRole('dialog', { name: '新建文件夹' });
  await naming.getByLabel('名称').fill('班会/记录');
  await naming.getByRole('button', { name: '确定' }).click();
  assert.match(await naming.getByRole('alert').textContent(), /名称不能包含/);
  await naming.getByLabel('名称').fill('06 班会记录');
  await naming.getByRole('button', { name: '确定' }).click();
  await page.locator('.hr-files .hr-table tbody tr', { hasText: '06 班会记录' }).waitFor();
  assert.ok(existsSync(join(classDir, '06 班会记录')));

  // Entering a folder and going back up.
  await page.locator('.hr-files .hr-table tbody tr', { hasText: '06 班会记录' }).dblclick();
  await page.getByText('这里还没有班级资料').waitFor();
  await page.getByRole('button', { name: '← 上一级' }).click();
  await page.locator('.hr-files .hr-table tbody tr', { hasText: '01 学生基本信息' }).waitFor();

  // A new text file dragged onto a folder row moves into that folder.
  await page.locator('.hr-files').getByRole('button', { name: '新建', exact: true }).click();
  await page.getByRole('menuitem', { name: '文本 TXT' }).click();
  const textRow = page.locator('.hr-files .hr-table tbody tr', { hasText: 'txt' }).or(page.locator('.hr-files .hr-table tbody tr', { hasText: '文本' })).first();
  await textRow.waitFor();
  const before = readdirSync(classDir).filter((n) => n.endsWith('.txt'));
  assert.equal(before.length, 1);
  const from = await textRow.boundingBox();
  const to = await page.locator('.hr-files .hr-table tbody tr', { hasText: '01 学生基本信息' }).boundingBox();
  await page.mouse.move(from.x + 40, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 60, from.y + from.height / 2 + 20, { steps: 4 });
  await page.mouse.move(to.x + 60, to.y + to.height / 2, { steps: 6 });
  await page.mouse.up();
  await page.locator('.status-line', { hasText: '已移动到目标文件夹' }).waitFor();
  assert.deepEqual(readdirSync(join(classDir, '01 学生基本信息')), before);
  assert.deepEqual(readdirSync(classDir).filter((n) => n.endsWith('.txt')), []);

  const stored = await waitFor(async () => {
    const doc = await storedDocument(page);
    return doc?.classes?.[0]?.resourcesFolderReady === true ? doc : null;
  });
  assert.ok(stored, 'the class is marked as set up');
  assert.equal(stored.recentArtifacts[0].kind, 'package');
  assert.equal(stored.recentArtifacts[0].detail, '5 个目录已创建');
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(repo, 'e2e', 'screenshots', 'homeroom-materials.png') });
  await page.close();
});
