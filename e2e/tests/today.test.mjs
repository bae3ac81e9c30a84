// The today page in a real browser: the timetable is edited, refused when periods overlap,
// imported from a CSV file and saved; a substitute lesson is recorded and shows as a tag;
// abandoned meeting uploads are removed, a saved one is kept, and a deleted record comes
// back with the undo; a quick to-do and a countdown are saved from the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserRun, openWorkspace, pageCommand, saveScreenshot, shellReady, statusShows, waitFor } from './support.mjs';

const run = browserRun({ folders: { place: 'qv-e2e-today-' } });

const pad = (n) => String(n).padStart(2, '0');
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

function mondayOfThisWeek() {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d;
}

async function openToday(page, folder) {
  await openWorkspace(page, run.host, join(run.place, folder), '/today');
  await page.locator('.tt-card').waitFor();
}

test('the timetable is edited, checked, imported and saved; a work record shows as a tag', async () => {
  const page = await run.browser.context.newPage();
  await openToday(page, 'ws-a');
  const card = page.locator('.tt-card');
  await card.getByText('本周课表').waitFor();
  assert.match(await card.locator('.tt-card__week').textContent(), /^\d+月\d+日 – \d+月\d+日（第\d+周）$/);

  // Overlapping periods are refused and the editor stays open.
  await card.getByRole('button', { name: '编辑', exact: true }).click();
  const editor = page.getByRole('dialog', { name: '编辑课表' });
  await editor.waitFor();
  await editor.getByLabel('上2开始').fill('08:40');
  await editor.getByRole('button', { name: '保存课表' }).click();
  assert.match(await statusShows(page, '课表保存失败'), /课表保存失败：第 2 节与上一节时间重叠/);
  assert.equal(await editor.isVisible(), true);

  // A CSV file replaces the editor's timetable; nothing is stored before "保存课表".
  const csv = join(run.place, '课表.csv');
  writeFileSync(
    csv,
    '节次,开始,结束,周一,周二,周三,周四,周五\n早读,07:20,07:50,英语早读,,,,\n上1,08:00,08:45,初一1班 语文,初一2班 数学,,,\n下1,14:00,14:45,,,,,初一1班 班会\n',
  );
  page.once('dialog', (d) => void d.accept(csv));
  await editor.getByRole('button', { name: '导入课表' }).click();
  assert.match(await statusShows(page, '已导入课表'), /已导入课表，确认后请保存/);
  assert.equal(await editor.getByLabel('上1周一').inputValue(), '初一1班 语文');
  assert.equal(await editor.getByLabel('下2周五').inputValue(), '初一1班 班会');
  assert.equal(await editor.getByLabel('早读周一').inputValue(), '英语早读');
  await editor.getByLabel('本周是第几周').fill('7');
  await editor.getByRole('button', { name: '保存课表' }).click();
  await editor.waitFor({ state: 'detached' });
  assert.match(await statusShows(page, '课表已保存'), /课表已保存/);

  const stored = await pageCommand(page, 'schedule_get', {});
  assert.deepEqual(
    stored.periods.map((p) => [p.start, p.end, p.session]),
    [
      ['08:00', '08:45', 'morning'],
      ['14:00', '14:45', 'afternoon'],
    ],
  );
  assert.equal(stored.classes[0][0], '初一1班 语文');
  assert.equal(stored.showMorningReading, true);
  assert.match(await card.locator('.tt-card__week').textContent(), /（第7周）$/);
  const chip = card.locator('.tt-chip', { hasText: '初一2班' });
  assert.equal(await chip.locator('.tt-chip__primary').textContent(), '初一2班');
  assert.equal(await chip.locator('.tt-chip__secondary').textContent(), '数学');

  // A substitute lesson on this week's Monday, period 1.
  await card.getByRole('button', { name: '记录', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '记录工作' });
  await dialog.waitFor();
  await dialog.getByLabel('日期').fill(key(mondayOfThisWeek()));
  await dialog.getByRole('button', { name: '确认' }).click();
  assert.match(await statusShows(page, '请填写班级'), /请填写班级/);
  await dialog.getByLabel('班级').fill('七（2）班');
  assert.deepEqual(await dialog.getByLabel('节次').locator('option').allTextContents(), ['第1节（08:00—08:45）', '第2节（14:00—14:45）']);
  await dialog.getByRole('button', { name: '确认' }).click();
  await dialog.waitFor({ state: 'detached' });
  await card.locator('.work-tag', { hasText: '代课·七（2）班' }).waitFor();
  assert.match(await card.locator('.work-summary').textContent(), /本学期代课：1节； 延时服务：0节/);

  const doc = (await pageCommand(page, 'setting_get', { key: 'work.records.v1' })).value;
  assert.equal(doc.records.length, 1);
  assert.match(doc.records[0].id, /^work-[0-9a-f-]{36}$/);
  assert.deepEqual(
    { type: doc.records[0].type, date: doc.records[0].date, period: doc.records[0].period, className: doc.records[0].className },
    { type: '代课', date: key(mondayOfThisWeek()), period: 1, className: '七（2）班' },
  );

  // A non-teaching entry of 1.5 hours goes into the details.
  await card.getByRole('button', { name: '记录', exact: true }).click();
  await dialog.waitFor();
  await dialog.getByLabel('类型').selectOption('非教学');
  const nt = page.getByRole('dialog', { name: '记录非教学' });
  await nt.getByPlaceholder('例如：填写学生安全排查表').fill('填写安全排查表');
  await nt.getByRole('button', { name: '材料填报' }).click();
  await nt.getByRole('button', { name: '自定义' }).click();
  await nt.getByLabel('自定义时长').fill('1.5');
  await nt.getByLabel('时长单位').selectOption('hours');
  await nt.getByRole('button', { name: '确认' }).click();
  await nt.waitFor({ state: 'detached' });
  assert.match(await statusShows(page, '已记录'), /已记录：填写安全排查表 · 1小时30分钟/);

  await card.getByRole('button', { name: '查看工作记录明细' }).click();
  const details = page.getByRole('dialog', { name: '工作记录明细' });
  await details.waitFor();
  await details.locator('tr', { hasText: '填写安全排查表' }).waitFor();
  assert.match(await details.locator('tr', { hasText: '七（2）班' }).textContent(), /代课第1节七（2）班—已记录删除/);

  await saveScreenshot(page, 'today-details.png');
  await details.getByRole('button', { name: '关闭' }).first().click();
  await page.waitForTimeout(300);
  await saveScreenshot(page, 'today.png');
  await page.close();
});

test('a meeting record drops abandoned uploads, keeps saved ones and comes back with the undo', async () => {
  const page = await run.browser.context.newPage();
  await openToday(page, 'ws-b');
  await page.goto(run.host.origin + '/meeting-research');
  await shellReady(page);
  await page.getByText('暂无会议与教研记录').waitFor();

  await page.getByRole('button', { name: '新建记录' }).click();
  await page.getByRole('menuitem', { name: /新建会议记录/ }).click();
  const editor = page.getByRole('dialog', { name: '新建会议记录' });
  await editor.waitFor();
  await editor.getByRole('button', { name: '保存记录' }).click();
  assert.match(await statusShows(page, '请输入记录主题'), /请输入记录主题/);

  // Two images uploaded and the editor left: both files are removed again.
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  await editor.getByLabel('上传图片').setInputFiles([
    { name: '板书1.png', mimeType: 'image/png', buffer: png },
    { name: '板书2.png', mimeType: 'image/png', buffer: png },
  ]);
  await editor.locator('.mr-thumb-item').nth(1).waitFor();
  const uploaded = await editor.locator('.mr-thumb img').evaluateAll((imgs) => imgs.map((i) => decodeURIComponent(i.getAttribute('src'))));
  const paths = uploaded.map((src) => src.slice(src.indexOf(run.place)));
  assert.equal(paths.length, 2);
  assert.ok(paths.every((p) => existsSync(p)), paths.join());
  page.once('dialog', (d) => {
    assert.equal(d.message(), '当前内容尚未保存，确认离开吗？');
    void d.accept();
  });
  await editor.getByRole('button', { name: '取消' }).click();
  await editor.waitFor({ state: 'detached' });
  assert.ok(await waitFor(() => paths.every((p) => !existsSync(p))), 'abandoned uploads are removed');

  await page.getByRole('button', { name: '新建记录' }).click();
  await page.getByRole('menuitem', { name: /新建会议记录/ }).click();
  await editor.waitFor();
  await editor.getByLabel('上传图片').setInputFiles([{ name: '板书3.png', mimeType: 'image/png', buffer: png }]);
  await editor.locator('.mr-thumb-item').waitFor();
  await editor.getByPlaceholder('请输入记录主题').fill('期中质量分析会');
  await editor.getByPlaceholder('记录会议要点、教研内容或后续想法……').fill('一、成绩分析\n二、后续安排');
  await editor.getByRole('button', { name: '保存记录' }).click();
  await editor.waitFor({ state: 'detached' });
  const row = page.locator('.mr-row', { hasText: '期中质量分析会' });
  await row.waitFor();

  await row.getByRole('button', { name: '查看' }).click();
  const viewer = page.getByRole('dialog', { name: '期中质量分析会' });
  await viewer.getByText('二、后续安排', { exact: false }).waitFor();
  await saveScreenshot(page, 'meeting-viewer.png');
  await viewer.getByRole('button', { name: '关闭', exact: true }).last().click();

  await row.getByRole('button', { name: '删除' }).click();
  await page.getByRole('dialog', { name: '删除这条记录？' }).getByRole('button', { name: '移入回收站' }).click();
  await row.waitFor({ state: 'detached' });
  await page.getByText('已移入回收站：期中质量分析会').waitFor();
  assert.deepEqual(await pageCommand(page, 'meeting_research_list', {}), []);
  await page.getByRole('button', { name: '撤销' }).click();
  await page.locator('.mr-row', { hasText: '期中质量分析会' }).waitFor();
  assert.match(await statusShows(page, '记录已恢复'), /记录已恢复/);
  const [stored] = await pageCommand(page, 'meeting_research_list', {});
  assert.equal(stored.recordType, 'meeting');
  assert.deepEqual(stored.images.map((i) => i.name), ['板书3.png']);
  assert.ok(existsSync(stored.images[0].path), 'a saved upload is kept');
  assert.equal(stored.content, '一、成绩分析\n二、后续安排');
  await page.close();
});

test('the hero greets, a quick to-do lands in the week, and a countdown is saved', async () => {
  const page = await run.browser.context.newPage();
  await openToday(page, 'ws-c');
  const hero = page.getByRole('region', { name: '今日概览' });
  await hero.waitFor();
  assert.match(await hero.locator('.today-hero__greeting').textContent(), /^(早上好|下午好|晚上好)，老师$/);
  await hero.getByText('今日节奏').waitFor();

  // A quick to-do is due on this week's Sunday at 23:59 and shows in the week's list.
  const todos = page.getByRole('region', { name: '本周待办' });
  await todos.getByText('本周暂无截止待办。').waitFor();
  await todos.getByLabel('速记待办').fill('准备周五班会');
  await todos.getByRole('button', { name: '添加', exact: true }).click();
  await todos.locator('.today-todo', { hasText: '准备周五班会' }).waitFor();
  assert.match(await todos.locator('.today-todo').textContent(), /准备周五班会正常\d+\/\d+ 截止/);
  assert.equal(await todos.locator('.today-card__foot').textContent(), '共 1 项本周待办');
  const [task] = await pageCommand(page, 'task_list', { status: 'pending' });
  const sunday = mondayOfThisWeek();
  sunday.setDate(sunday.getDate() + 6);
  sunday.setHours(23, 59, 0, 0);
  assert.equal(task.dueAt, sunday.toISOString());
  assert.equal(task.description, '[[priority:normal]]\n[[remind:0]]');

  // The calendar shows six weeks; a countdown ten days ahead replaces the festival one.
  const calendar = page.getByRole('region', { name: '日历' });
  assert.equal(await calendar.getByRole('gridcell').count(), 42);
  await calendar.getByRole('button', { name: '编辑期待日' }).click();
  const editor = page.getByRole('dialog', { name: '设置我的期待日' });
  await editor.getByLabel('期待的事情').fill('运动会');
  await editor.getByRole('button', { name: '保存期待日' }).click();
  assert.match(await statusShows(page, '请完整填写'), /请完整填写每个期待事项和日期/);
  const target = new Date();
  target.setDate(target.getDate() + 10);
  await editor.getByLabel('日期').fill(key(target));
  await editor.getByRole('button', { name: '保存期待日' }).click();
  await editor.waitFor({ state: 'detached' });
  assert.match(await statusShows(page, '期待日已保存'), /期待日已保存/);
  assert.equal((await calendar.locator('.today-calendar__foot li').textContent()).replace(/\s+/g, ' '), '距离 运动会 还有 10天');
  assert.deepEqual((await pageCommand(page, 'setting_get', { key: 'calendar.customCountdowns.v2' })).value, [{ name: '运动会', date: key(target) }]);
  assert.deepEqual((await pageCommand(page, 'setting_get', { key: 'calendar.effectiveCountdown.v1' })).value, {
    date: key(target),
    name: '运动会',
    source: 'custom',
  });

  // The news service cannot be reached here: the three seed items show and are cached;
  // the archive lists them with their links.
  const news = page.getByRole('region', { name: '新闻' });
  await news.locator('.today-news li').first().waitFor();
  assert.equal(await news.locator('.today-news li').count(), 3);
  const cached = JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane-news-cache')));
  assert.deepEqual(cached.map((item) => item.id), ['news-seed-1', 'news-seed-2', 'news-seed-3']);
  await news.getByRole('button', { name: '更多新闻' }).click();
  const archive = page.getByRole('dialog', { name: '全部新闻' });
  await archive.getByText('平台推送的新闻链接（含历史）', { exact: false }).waitFor();
  assert.equal(await archive.locator('.today-news li').count(), 3);
  await archive.getByRole('button', { name: '关闭', exact: true }).last().click();
  await archive.waitFor({ state: 'detached' });

  await page.setViewportSize({ width: 1440, height: 1240 });
  await page.evaluate(() => document.querySelector('.app-content')?.scrollTo(0, 0));
  await page.waitForTimeout(300);
  await saveScreenshot(page, 'today-full.png');
  await page.close();
});
