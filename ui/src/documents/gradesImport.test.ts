import { describe, expect, it } from 'vitest';
import {
  buildClassImport,
  buildImports,
  classValuesOf,
  detectImportPlan,
  isClassLike,
  isGradeLevelLike,
  isNameLike,
  isNumberLike,
  isScoreLike,
  parseScoreCell,
  setColumnRole,
  templateRows,
  type ImportPlan,
} from './gradesImport';

const roles = (plan: ImportPlan) => plan.columns.map((c) => `${c.header}:${c.role}${c.role === 'score' ? `(${c.scoreLabel})` : ''}`);

const NAMES = ['张三', '李四', '王五', '赵六', '钱七', '孙八'];

describe('cell shapes', () => {
  it.each<[string, boolean]>([['张三', true], ['欧阳·娜娜', true], ['Tom Lee', true], ['张', false], ['缺考', false], ['12345', false], ['一二三四五六七', false], ['T', false]])(
    'name-like %j: %s',
    (text, expected) => expect(isNameLike(text)).toBe(expected),
  );
  it.each<[string, boolean]>([['20240101', true], ['A-12', true], ['AB', false], ['7', false], ['学号1', false]])('number-like %j: %s', (text, expected) =>
    expect(isNumberLike(text)).toBe(expected),
  );
  it.each<[string, boolean]>([['A+', true], ['b', true], ['优', true], ['不及格', true], ['F', false], ['优良', false]])('grade-level-like %j: %s', (text, expected) =>
    expect(isGradeLevelLike(text)).toBe(expected),
  );
  it.each<[string, boolean]>([['95分', true], ['1,05', true], ['缺考', true], ['Absent', true], ['2001', false], ['abc', false], ['A', false], ['-3', false]])(
    'score-like %j: %s',
    (text, expected) => expect(isScoreLike(text)).toBe(expected),
  );
  it.each<[string, boolean]>([['高一(3)班', true], ['3(2)班', true], ['12', true], ['三年级', true], ['3', false], ['数学', false]])('class-like %j: %s', (text, expected) =>
    expect(isClassLike(text)).toBe(expected),
  );
});

describe('detecting the plan', () => {
  it('skips a title line and a blank row to take the 学号 row as header', () => {
    const plan = detectImportPlan([
      ['高一年级第二学期期中考试成绩表', '', '', ''],
      ['', '', '', ''],
      ['学号', '姓名', '数学', '语文'],
      ['20240101', '张三', '90', '88'],
      ['20240102', '李四', '85', '79'],
    ]);
    expect(plan.headerRowIndex).toBe(1);
    expect(plan.dataStartRow).toBe(2);
    expect(roles(plan)).toEqual(['学号:number', '姓名:name', '数学:score(数学)', '语文:score(语文)']);
    expect(plan.mode).toBe('multi');
    expect(plan.messages).toEqual(['已跳过前 1 行标题/说明，以第 2 行作为列名。', '识别为多科成绩表，将作为 1 场考试导入（含 2 门学科）。']);
  });

  it.each<[string, string[], string]>([
    ['语文成绩', ['90', '80', '70'], 'score(语文)'],
    ['分数', ['90', '80', '70'], 'score(成绩)'],
    ['数学.1', ['90', '80', '70'], 'ignore'],
    ['英语等级', ['A', 'B', 'A'], 'ignore'],
    ['总分', ['A', 'B', 'C'], 'ignore'],
    ['总分', ['270', '244', '263'], 'total'],
    ['合计', ['270', '244', '263'], 'total'],
    ['数学', ['优', '良', '中'], 'ignore'],
    ['物理', ['x1', 'y2', 'z3'], 'ignore'],
  ])('a column %s holding %j is %s', (header, cells, role) => {
    const plan = detectImportPlan([['姓名', header], ...cells.map((c, i) => [NAMES[i]!, c])]);
    expect(roles(plan)[1]).toBe(`${header}:${role}`);
  });

  it('a headerless column of names becomes the name column by its contents', () => {
    const plan = detectImportPlan([['', '数学'], ...NAMES.map((n, i) => [n, String(80 + i)])]);
    expect(plan.columns[0]).toMatchObject({ role: 'name', confidence: 0.62, header: '第1列' });
  });

  it('of two name columns the first keeps the role', () => {
    const plan = detectImportPlan([['姓名', '学生姓名', '数学'], ['张三', '张三', '90'], ['李四', '李四', '80']]);
    expect(roles(plan)).toEqual(['姓名:name', '学生姓名:ignore', '数学:score(数学)']);
  });

  it('guesses the name column from its contents when no header names it', () => {
    const plan = detectImportPlan([['甲', '乙'], ['张三', '1'], ['李四', '2'], ['abc12', '3'], ['x9', '4'], ['99', '5']]);
    const name = plan.columns.find((c) => c.role === 'name');
    expect(name?.index).toBe(0);
    expect(plan.messages[0]).toBe('未识别到标准「姓名」表头，已根据列内容推测姓名列，请在预览中确认。');
  });

  it.each<[string, string[][], string[]]>([
    ['a roster without scores', [['姓名', '学号'], ['张三', '01'], ['李四', '02']], ['未识别到成绩列，将仅导入名单（分数需后补）。']],
    ['no name column at all', [['数学', '语文'], ['90', '80'], ['70', '60']], ['未能可靠识别姓名列，请手动指定。', '识别为多科成绩表，将作为 1 场考试导入（含 2 门学科）。']],
    ['a total column', [['姓名', '数学', '总分'], ['张三', '90', '90'], ['李四', '80', '80']], ['已识别总分列，将一并保存。']],
  ])('messages for %s', (_name, rows, messages) => {
    expect(detectImportPlan(rows).messages).toEqual(messages);
  });

  it('an empty file gives no columns and one message', () => {
    expect(detectImportPlan([[], ['', '  ']])).toEqual({
      matrix: [], headerRowIndex: 0, dataStartRow: 1, columns: [], mode: 'roster', messages: ['文件中没有可读取的数据。'], sampleRows: [], suggestedClassLabel: '',
    });
  });

  it('pads rows, keeps at most 24 sample rows after the header and suggests the most frequent class', () => {
    const rows = [['姓名', '班级', '数学'], ...Array.from({ length: 30 }, (_, i) => [`学生${'甲乙丙丁'[i % 4]}${i}`, i < 10 ? '1班' : '2班']), ['合计', '2班', '2班']];
    const plan = detectImportPlan(rows);
    expect(plan.matrix.every((r) => r.length === 3)).toBe(true);
    expect(plan.sampleRows).toHaveLength(25);
    expect(plan.suggestedClassLabel).toBe('2班');
    expect(classValuesOf(plan)).toEqual(['1班', '2班']);
  });
});

describe('changing a column role', () => {
  const plan = detectImportPlan([['姓名', '学号', '备注'], ['张三', '01', '好'], ['李四', '02', '']]);

  it('keeps a single role on one column and recomputes the mode', () => {
    const changed = setColumnRole(plan, 2, 'name');
    expect(changed.columns.map((c) => c.role)).toEqual(['ignore', 'number', 'name']);
    const scored = setColumnRole(plan, 2, 'score');
    expect(scored.columns[2]).toMatchObject({ role: 'score', confidence: 1, scoreLabel: '备注' });
    expect(scored.mode).toBe('single');
    expect(scored.messages).toEqual(plan.messages);
  });
});

describe('reading score cells', () => {
  it.each<[string, number, unknown]>([
    ['95分', 100, { status: 'scored', score: 95 }],
    ['1,05', 100, { status: 'scored', score: 105 }],
    [' 88 ', 100, { status: 'scored', score: 88 }],
    ['缺考', 100, { status: 'absent' }],
    ['请假', 100, { status: 'absent' }],
    ['免考', 100, { status: 'excused' }],
    ['优', 100, { status: 'missing', note: '优' }],
    ['350', 100, { status: 'scored', score: 300 }],
    ['-5', 100, { status: 'scored', score: 0 }],
    ['', 100, { status: 'missing' }],
  ])('%j against %j', (text, full, cell) => {
    expect(parseScoreCell(text, full)).toEqual(cell);
  });
});

describe('building class batches', () => {
  const sheet = [
    ['学号', '姓名', '班级', '数学', '语文', '总分', '备注'],
    ['01', '张三', '高一(3)班', '90', '缺考', '90', ''],
    ['02', '李四', '高一(4)班', '80', '70', '150', '转学'],
    ['03', '', '高一(3)班', '1', '1', '', ''],
    ['01', '张三', '高一(3)班', '10', '10', '', ''],
    ['', '平均分', '', '85', '70', '', ''],
    ['04', '王五', '高一(3)班', '95分', '优', '', ''],
  ];

  it('one file with two classes imports two classes', () => {
    const result = buildImports(detectImportPlan(sheet), { examTitle: ' 期中 ', examDate: '2025-04-20', fullScore: 100 });
    expect(result.batches.map((b) => [b.classLabel, b.rows.map((r) => r.studentName)])).toEqual([
      ['高一(3)班', ['张三', '王五']],
      ['高一(4)班', ['李四']],
    ]);
    expect(result.errors).toEqual(['「张三」重复，已保留首次。']);
    const first = result.batches[0]!;
    expect(first).toMatchObject({ title: '期中', subjects: ['数学', '语文'], examDate: '2025-04-20', fullScore: 100 });
    expect(first.rows[0]).toMatchObject({ studentNumber: '01', bySubject: { 数学: { status: 'scored', score: 90 }, 语文: { status: 'absent' } }, totalScore: 90, totalStatus: 'scored' });
    expect(first.rows[1]!.bySubject.语文).toEqual({ status: 'missing', note: '优' });
    expect(result.batches[1]!.rows[0]!.note).toBe('转学');
  });

  it('a typed class takes every row of the file', () => {
    const result = buildImports(detectImportPlan(sheet), { classLabel: ' 高一(9)班 ' });
    expect(result.batches).toHaveLength(1);
    expect(result.batches[0]!.classLabel).toBe('高一(9)班');
    expect(result.batches[0]!.rows.map((r) => r.studentName)).toEqual(['张三', '李四', '王五']);
    expect(result.batches[0]!.title).toBe('导入考试');
    // The unnamed row, the repeated student and the summary row.
    expect(result.skipped).toBe(3);
  });

  it.each<[string, string[][], string[]]>([
    ['no name column', [['数学'], ['90'], ['80'], ['70']], ['请指定姓名列后再导入。']],
    ['no valid row', [['姓名', '数学'], ['合计', '90']], ['没有有效学生行。']],
  ])('%s gives no batch', (_name, rows, errors) => {
    const result = buildClassImport(detectImportPlan(rows), {});
    expect(result.batch).toBeNull();
    expect(result.errors).toEqual(errors);
  });

  it('a roster gets the single subject as missing and the file class or the fallback label', () => {
    const result = buildImports(detectImportPlan([['姓名'], ['张三'], ['李四']]), { singleSubject: '英语' });
    expect(result.batches[0]!.classLabel).toBe('未命名班级');
    expect(result.batches[0]!.subjects).toEqual(['英语']);
    expect(result.batches[0]!.rows[0]!.bySubject).toEqual({ 英语: { status: 'missing' } });
  });

  it('the template reads back as three students of two classes with totals', () => {
    const plan = detectImportPlan(templateRows().map((r) => r.map(String)));
    expect(plan.columns.map((c) => c.role)).toEqual(['number', 'name', 'class', 'score', 'score', 'score', 'total']);
    expect(buildImports(plan, {}).batches.map((b) => b.rows.length)).toEqual([2, 1]);
  });
});
