import { describe, expect, it } from 'vitest';
import {
  compareStudentsByNumber,
  maskContact,
  maskIdNumber,
  mergeImported,
  normalizeStudent,
  parseGender,
  parsePastedNames,
  parseRosterRows,
  studentFormValid,
  upsertStudent,
} from './roster';
import type { HomeroomStudent } from '../../documents/homeroom';

describe('reading a roster table', () => {
  it('finds columns by their synonyms and takes height, gender, contact, role and note', () => {
    const { students, errors, skipped } = parseRosterRows([
      ['学生姓名', '性别', 'Student_Number', '身高（cm）', '家长电话', '身份证', '职务', '备注'],
      ['  张三 ', 'M', '10', '172.5cm', ' 13800000000 ', '11010120130101001x', '班长', '左撇子'],
      ['李四', '2', '9', '158 厘米', '', '', '', ''],
    ]);
    expect(errors).toEqual([]);
    expect(skipped).toBe(0);
    expect(students.map((s) => s.name)).toEqual(['李四', '张三']);
    expect(students[1]).toMatchObject({
      name: '张三',
      gender: 'male',
      studentNumber: '10',
      height: 172.5,
      parentContact: '13800000000',
      idNumber: '11010120130101001X',
      role: '班长',
      note: '左撇子',
      tags: [],
    });
    expect(students[1]!.id).toMatch(/^student-/);
    expect(students[0]).toMatchObject({ gender: 'female', height: 158 });
    expect(students[0]).not.toHaveProperty('parentContact');
    expect(students[0]).not.toHaveProperty('idNumber');
    expect(students[0]).not.toHaveProperty('role');
  });

  it('counts rows after dropping blank ones, imports bad heights and ID numbers as not given', () => {
    const { students, errors, skipped } = parseRosterRows([
      ['', ''],
      ['姓名', '身高', '身份证号'],
      ['  ', ' '],
      ['王五', '300', '1234567890123456'],
      ['', '160', ''],
      ['赵六', 'abc', '110101201301010012'],
    ]);
    expect(errors).toEqual([
      '第2行“王五”的身高不是 80–250 cm 内的有效数值，已按未填写导入。',
      '第2行“王五”的身份证号码格式无效，已按未填写导入。',
      '第4行“赵六”的身高不是 80–250 cm 内的有效数值，已按未填写导入。',
    ]);
    expect(skipped).toBe(1);
    expect(students.map((s) => [s.name, s.height, s.idNumber])).toEqual([
      ['王五', undefined, undefined],
      ['赵六', undefined, '110101201301010012'],
    ]);
  });

  it('skips a repeat of name and number together; the same name with another number stays', () => {
    const { students, errors, skipped } = parseRosterRows([
      ['姓名', '学号'],
      ['张三', ''],
      ['张三', ''],
      ['张三', '2'],
    ]);
    expect(students.map((s) => s.studentNumber)).toEqual(['2', '']);
    expect(errors).toEqual(['第3行“张三”与前面记录重复，已跳过。']);
    expect(skipped).toBe(1);
  });

  it.each<[string, string[][], string, number]>([
    ['nothing readable', [['', ' ']], '文件中没有可读取的数据。', 0],
    ['no name column', [['学号', '性别'], ['1', '男'], ['2', '女']], '未找到“姓名”列，请使用下载的标准模板。', 2],
  ])('%s', (_name, rows, error, skipped) => {
    expect(parseRosterRows(rows)).toEqual({ students: [], errors: [error], skipped });
  });

  it.each<[string, string]>([
    ['男', 'male'],
    [' Female ', 'female'],
    ['f', 'female'],
    ['1', 'male'],
    ['2', 'female'],
    ['其他', 'unknown'],
    ['', 'unknown'],
  ])('gender %j', (cell, gender) => {
    expect(parseGender(cell)).toBe(gender);
  });
});

describe('roster order and merging', () => {
  const s = (name: string, studentNumber = ''): HomeroomStudent => normalizeStudent({ name, studentNumber });

  it('numbered students first by numeric number, then the others by name', () => {
    const sorted = [s('乙'), s('丙', '10'), s('甲'), s('丁', '2')].sort(compareStudentsByNumber);
    expect(sorted.map((x) => x.name)).toEqual(['丁', '丙', '甲', '乙']);
  });

  it('an import adds only new pairs of name and number', () => {
    const roster = [s('张三', '1')];
    expect(mergeImported(roster, [s('张三', '1')])).toMatchObject({ added: 0 });
    const merged = mergeImported(roster, [s('张三', '2'), s('李四'), s('李四')]);
    expect(merged.added).toBe(2);
    expect(merged.students.map((x) => `${x.name}${x.studentNumber}`)).toEqual(['张三1', '张三2', '李四']);
  });

  it('saving a student replaces the same id or appends, and re-sorts', () => {
    const a = s('甲', '2');
    const roster = upsertStudent([a], s('乙', '1'));
    expect(roster.map((x) => x.name)).toEqual(['乙', '甲']);
    expect(upsertStudent(roster, { ...a, studentNumber: '0' }).map((x) => x.name)).toEqual(['甲', '乙']);
  });

  it('normalising a student keeps the id and drops empty optional fields and tag repeats', () => {
    expect(
      normalizeStudent({ id: 'student-1', name: ' 甲 ', height: 0, parentContact: ' ', idNumber: ' ', role: ' ', tags: ['近视', '', '近视'] }),
    ).toEqual({ id: 'student-1', name: '甲', gender: 'unknown', studentNumber: '', note: '', tags: ['近视'] });
  });

  it('pasted names split at line breaks, commas, semicolons and tabs without repeats', () => {
    expect(parsePastedNames('张三\r\n\n李四，王五;赵六；张三\t钱七, ,')).toEqual(['张三', '李四', '王五', '赵六', '钱七']);
  });
});

describe('masking and the student form', () => {
  it.each<[string | undefined, string]>([
    [undefined, '—'],
    ['1234', '****'],
    ['13812345678', '138****5678'],
  ])('contact %j', (value, shown) => {
    expect(maskContact(value)).toBe(shown);
  });

  it.each<[string | undefined, string]>([
    ['', '—'],
    ['12345678', '********'],
    ['110101201301010012', '1101**********0012'],
  ])('ID number %j', (value, shown) => {
    expect(maskIdNumber(value)).toBe(shown);
  });

  it.each<[string, { name: string; height: string; idNumber: string }, boolean]>([
    ['a name alone', { name: '甲', height: '', idNumber: '' }, true],
    ['a blank name', { name: ' ', height: '', idNumber: '' }, false],
    ['a height of 79', { name: '甲', height: '79', idNumber: '' }, false],
    ['a height of 250', { name: '甲', height: '250', idNumber: '' }, true],
    ['an ID ending in lower-case x', { name: '甲', height: '', idNumber: '11010120130101001x' }, true],
    ['a 16-digit ID', { name: '甲', height: '', idNumber: '1234567890123456' }, false],
  ])('%s', (_name, form, valid) => {
    expect(studentFormValid(form)).toBe(valid);
  });
});
