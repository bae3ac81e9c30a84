// The grades page in a real browser: a score sheet is imported as a new exam through the
// import dialog, scores are edited in the entry screen and saved on leaving, and deleting
// the last class of an exam asks twice and removes the exam; the class analysis stores a
// pass line and the student analysis keeps a teacher's note and exports its board.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserRun, openWorkspace, pageCommand, saveScreenshot, shellReady, statusText, waitFor } from './support.mjs';

const run = browserRun({ folders: { place: 'qv-e2e-grades-', sheets: 'qv-e2e-grade-sheets-' } });

async function storedGrades(page) {
  const entry = await pageCommand(page, 'setting_get', { key: 'grades.workspace.v1' });
  return entry?.value ?? null;
}

test('a score sheet with two classes is imported as a new exam', async () => {
  const page = await run.browser.context.newPage();
  await openWorkspace(page, run.host, run.place, '/grades');
  await page.getByText('这里还没有成绩').waitFor();

  const csv = join(run.sheets, '期中成绩.csv');
  writeFileSync(
    csv,
    [
      '高一年级期中考试成绩汇总表,,,,',
      '学号,姓名,班级,语文,数学',
      '20240101,张三,高一(3)班,90,88',
      '20240102,李四,高一(3)班,缺考,79',
      '20240103,王五,高一(4)班,91,84',
      ',平均分,,90.5,83.7',
    ].join('\n'),
  );
  // The web host asks for the picked path with a prompt.
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(JSON.stringify([csv])) : d.accept()));

  await page.locator('.gr-welcome').getByRole('button', { name: '新建考试' }).click();
  const dialog = page.getByRole('dialog', { name: '新建考试' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: '选择 Excel 并预览（可多选）' }).click();
  assert.equal(await dialog.getByRole('alert').textContent(), '请填写考试名称');

  await dialog.getByPlaceholder('例：25-26-2初一期末考试').fill('高一期中考试');
  await dialog.getByLabel('考试类型').selectOption('期中');
  await dialog.getByLabel('考试日期').fill('2025-04-20');
  await dialog.getByRole('button', { name: '选择 Excel 并预览（可多选）' }).click();
  await dialog.getByText('导入预览').waitFor();
  assert.match(await dialog.textContent(), /已跳过前 1 行标题\/说明，以第 2 行作为列名。/);
  assert.match(await dialog.textContent(), /文件：期中成绩\.csv · 多科/);
  assert.equal(await dialog.getByLabel('第 2 列的含义').inputValue(), 'name');
  assert.equal(await dialog.getByLabel('第 4 列的含义').inputValue(), 'score');
  await dialog.getByLabel('数学满分').fill('120');
  await saveScreenshot(page, 'grades-import.png', { settle: 300 });
  await dialog.getByRole('button', { name: '确认导入' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.match(await statusText(page), /已创建考试「高一期中考试」，导入 高一\(3\)班、高一\(4\)班/);

  const card = page.locator('.gr-exam', { hasText: '高一期中考试' });
  await card.waitFor();
  assert.match(await card.textContent(), /期中语文、数学2 个班级2025-04-20（周日）/);
  // Expanded after the import; 李四 is absent in 语文, so the total counts only 张三.
  assert.match(await card.locator('.gr-class', { hasText: '高一(3)班' }).textContent(), /2 人均分 178/);
  await saveScreenshot(page, 'grades-list.png', { settle: 300 });

  const doc = await storedGrades(page);
  assert.equal(doc.schemaVersion, 3);
  const [exam] = doc.exams;
  assert.deepEqual([exam.title, exam.examKind, exam.examDate, exam.subjects], ['高一期中考试', '期中', '2025-04-20', ['语文', '数学']]);
  assert.deepEqual(exam.fullScores, { 数学: 120, 语文: 100 });
  assert.deepEqual(exam.classes.map((c) => [c.classLabel, c.rows.map((r) => r.studentName)]), [
    ['高一(3)班', ['张三', '李四']],
    ['高一(4)班', ['王五']],
  ]);
  const lisi = exam.classes[0].rows[1];
  assert.deepEqual(lisi.bySubject, { 语文: { status: 'absent' }, 数学: { status: 'scored', score: 79 } });
  assert.equal(lisi.totalScore, 79);
  assert.deepEqual(doc.recentClassLabels, ['高一(4)班', '高一(3)班']);
  await page.close();
});

test('scores are edited in the entry screen and saved on leaving', async () => {
  const page = await run.browser.context.newPage();
  await page.goto(run.host.origin + '/grades');
  await shellReady(page);
  const card = page.locator('.gr-exam', { hasText: '高一期中考试' });
  await card.locator('.gr-exam__card').click();
  await card.locator('.gr-class', { hasText: '高一(4)班' }).getByRole('button', { name: '查看' }).click();
  await page.getByText('编辑成绩 · 高一期中考试 · 高一(4)班').waitFor();

  const row = page.locator('.gr-table tbody tr', { hasText: '王五' });
  await row.getByRole('button', { name: '编辑' }).click();
  await page.getByLabel('语文分数').fill('0');
  await page.getByRole('button', { name: '完成' }).click();
  // A 0 score is kept but makes the row anomalous.
  assert.match((await row.getAttribute('class')) ?? '', /is-anomalous/);
  assert.match(await page.locator('.gr-figure', { hasText: '异常分数人数' }).textContent(), /1$/);

  await page.getByRole('button', { name: '添加学生' }).click();
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === '姓名');
  await page.keyboard.type('赵六');
  await page.getByLabel('数学分数').fill('99.5');
  await page.getByRole('button', { name: '完成' }).click();
  // Added and left without a name: dropped when saved.
  await page.getByRole('button', { name: '添加学生' }).click();
  await saveScreenshot(page, 'grades-entry.png', { settle: 300 });
  await page.getByRole('button', { name: '返回' }).click();
  await page.locator('.gr-exams').waitFor();

  const [exam] = (await storedGrades(page)).exams;
  const rows = exam.classes[1].rows;
  assert.deepEqual(rows.map((r) => r.studentName), ['王五', '赵六']);
  assert.deepEqual(rows[0].bySubject.语文, { status: 'scored', score: 0 });
  assert.equal(rows[0].totalScore, 84);
  assert.deepEqual(rows[1].bySubject, { 语文: { status: 'missing' }, 数学: { status: 'scored', score: 99.5 } });
  assert.deepEqual([rows[1].totalScore, rows[1].totalStatus], [99.5, 'scored']);
  await page.close();
});

test('deleting the last class asks twice and removes the exam', async () => {
  const page = await run.browser.context.newPage();
  await page.goto(run.host.origin + '/grades');
  await shellReady(page);
  const card = page.locator('.gr-exam', { hasText: '高一期中考试' });
  await card.locator('.gr-exam__card').click();

  await card.locator('.gr-class', { hasText: '高一(3)班' }).getByRole('button', { name: '删除' }).click();
  let confirm = page.getByRole('dialog', { name: '删除班级成绩' });
  await confirm.getByRole('button', { name: '确认' }).click();
  await waitFor(async () => (await statusText(page)).includes('班级已删除'));
  assert.deepEqual((await storedGrades(page)).exams[0].classes.map((c) => c.classLabel), ['高一(4)班']);

  await card.locator('.gr-class', { hasText: '高一(4)班' }).getByRole('button', { name: '删除' }).click();
  await page.getByRole('dialog', { name: '删除班级成绩' }).getByRole('button', { name: '确认' }).click();
  confirm = page.getByRole('dialog', { name: '删除考试' });
  assert.match(await confirm.textContent(), /这是本场考试最后一个班级。/);
  await confirm.getByRole('button', { name: '确认' }).click();
  await page.getByText('这里还没有成绩').waitFor();
  assert.match(await statusText(page), /考试已删除/);
  assert.deepEqual((await storedGrades(page)).exams, []);
  await page.close();
});

function row(name, number, scores) {
  return { studentName: name, studentNumber: number, bySubject: Object.fromEntries(Object.entries(scores).map(([k, v]) => [k, { status: 'scored', score: v }])) };
}

test('the analysis screens store a pass line and a note and export the board', async () => {
  const page = await run.browser.context.newPage();
  await page.goto(run.host.origin + '/grades');
  await shellReady(page);
  const subjects = ['语文', '数学'];
  await pageCommand(page, 'setting_set', {
    key: 'grades.workspace.v1',
    value: {
      exams: [
        {
          id: 'march', title: '三月月考', examDate: '2025-03-10', subjects, fullScores: { 语文: 150, 数学: 150 },
          classes: [
            { classLabel: '1班', rows: [row('张三', '01', { 语文: 100, 数学: 120 }), row('李四', '02', { 语文: 130, 数学: 140 }), row('王五', '03', { 语文: 90, 数学: 60 })] },
            { classLabel: '2班', rows: [row('赵六', '11', { 语文: 120, 数学: 110 })] },
          ],
        },
        {
          id: 'feb', title: '二月月考', examDate: '2025-02-10', subjects, fullScores: { 语文: 150, 数学: 150 },
          classes: [{ classLabel: '1班', rows: [row('张三', '01', { 语文: 80, 数学: 90 }), row('李四', '02', { 语文: 140, 数学: 145 }), row('王五', '03', { 语文: 70, 数学: 60 })] }],
        },
      ],
    },
  });
  await page.evaluate(() => window.dispatchEvent(new Event('quorvane:grades-changed')));
  const card = page.locator('.gr-exam', { hasText: '三月月考' });
  await card.locator('.gr-exam__card').click();
  await card.locator('.gr-class', { hasText: '1班' }).getByRole('button', { name: '成绩分析' }).click();
  await page.getByText('成绩分析 · 三月月考').waitFor();
  assert.match(await page.locator('.gr-view-head').textContent(), /语文 · 1班 · 2025-03-10（周一） · 满分 150/);
  const figure = (label) => page.locator('.gr-figures--six .gr-figure', { hasText: label }).locator('dd').textContent();
  assert.equal(await figure('平均分'), '106.7');
  assert.equal(await figure('及格率'), '100%线 90 分');
  assert.match(await page.locator('.gr-compare-line').textContent(), /较上次「二月月考」：均分\+10，进步 2 人，退步 1 人/);

  await page.getByRole('button', { name: '设置及格线' }).click();
  const lineDialog = page.getByRole('dialog', { name: '设置及格线' });
  await lineDialog.getByLabel('分数线').fill('100');
  await lineDialog.getByRole('button', { name: '保存' }).click();
  await waitFor(async () => (await statusText(page)).includes('及格/优秀线已保存'));
  assert.equal(await figure('及格率'), '67%线 100 分');
  const stored = await storedGrades(page);
  assert.equal(stored.exams.find((e) => e.id === 'march').passLineRatio, 100 / 150);

  // The total of the same exam follows the ratio: 300 × 100 ÷ 150.
  await page.locator('.gr-metric', { hasText: '总分' }).click();
  assert.equal(await figure('及格率'), '67%线 200 分');
  await page.getByLabel('对比班级').selectOption('2班');
  assert.match(await page.locator('.gr-panel', { hasText: '班级对比' }).textContent(), /平均分213\.3 vs 230/);
  await saveScreenshot(page, 'grades-class-analysis.png', { settle: 300 });

  await page.locator('.gr-view-head').getByRole('button', { name: '学生分析' }).click();
  await page.getByRole('heading', { name: '学生分析' }).waitFor();
  const board = page.locator('.gr-board tbody tr');
  assert.deepEqual(await board.locator('td:nth-child(2)').allTextContents(), ['李四', '张三', '王五']);
  assert.deepEqual(await board.locator('td:nth-child(6)').allTextContents(), ['-15', '+50', '+20']);
  await page.getByRole('tab', { name: '进步榜' }).click();
  assert.deepEqual(await board.locator('td:nth-child(2)').allTextContents(), ['张三', '王五']);

  await board.first().click();
  const side = page.locator('.gr-students__side');
  assert.match(await side.textContent(), /张三学号：01班级：1班学科：总分当前名次：第 2 名/);
  await side.getByLabel('教师备注').fill('  进步明显，继续保持 ');
  await side.getByRole('button', { name: '增加备注' }).click();
  await waitFor(async () => (await statusText(page)).includes('备注已保存'));
  await side.getByText('进步明显，继续保持').waitFor();
  const [note] = (await storedGrades(page)).studentNotes;
  assert.deepEqual([note.studentKey, note.classLabel, note.content], ['n:01', '1班', '进步明显，继续保持']);
  assert.match(note.noteAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/);
  await saveScreenshot(page, 'grades-student-analysis.png', { settle: 300 });

  const target = join(run.sheets, 'board.xlsx');
  page.removeAllListeners('dialog');
  page.on('dialog', (d) => void d.accept(target));
  await page.getByRole('button', { name: '导出此excel表格' }).click();
  await waitFor(async () => (await statusText(page)).includes('表格已导出'));
  assert.equal(existsSync(target), true);
  await page.close();
});
