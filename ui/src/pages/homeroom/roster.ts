// The class roster: reading roster files and pasted names, student records as the
// interface makes them, the roster order and the masking of personal data.
import { newId, type Gender, type HomeroomStudent } from '../../documents/homeroom';

const numberCollator = new Intl.Collator('zh-CN', { numeric: true });
const nameCollator = new Intl.Collator('zh-CN');

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

// Students with a number first, by number (numeric); the others by name.
export function compareStudentsByNumber(a: HomeroomStudent, b: HomeroomStudent): number {
  const an = text(a.studentNumber).trim();
  const bn = text(b.studentNumber).trim();
  if (an && !bn) return -1;
  if (!an && bn) return 1;
  if (an && bn) return numberCollator.compare(an, bn);
  return nameCollator.compare(text(a.name), text(b.name));
}

export function sortRoster(students: readonly HomeroomStudent[]): HomeroomStudent[] {
  return [...students].sort(compareStudentsByNumber);
}

export function parseGender(cell: unknown): Gender {
  const v = text(cell).trim().toLowerCase();
  if (v === '男' || v === 'male' || v === 'm' || v === '1') return 'male';
  if (v === '女' || v === 'female' || v === 'f' || v === '2') return 'female';
  return 'unknown';
}

export const ID_NUMBER_PATTERN = /^(\d{15}|\d{17}[\dX])$/;

export function validIdNumber(value: string): boolean {
  return ID_NUMBER_PATTERN.test(value.trim().toUpperCase());
}

export function normalizeStudent(partial: Partial<HomeroomStudent>): HomeroomStudent {
  const student: HomeroomStudent = {
    id: typeof partial.id === 'string' && partial.id !== '' ? partial.id : newId('student'),
    name: text(partial.name).trim(),
    gender: typeof partial.gender === 'string' && partial.gender !== '' ? partial.gender : 'unknown',
    studentNumber: text(partial.studentNumber).trim(),
    note: '',
    tags: [],
  };
  if (typeof partial.height === 'number' && Number.isFinite(partial.height) && partial.height !== 0) {
    student.height = partial.height;
  }
  const contact = text(partial.parentContact).trim();
  if (contact) student.parentContact = contact;
  const idNumber = text(partial.idNumber).trim().toUpperCase();
  if (idNumber) student.idNumber = idNumber;
  student.note = text(partial.note).trim();
  student.tags = Array.isArray(partial.tags)
    ? partial.tags.filter((t, i, all): t is string => typeof t === 'string' && t !== '' && all.indexOf(t) === i)
    : [];
  const role = text(partial.role).trim();
  if (role) student.role = role;
  return student;
}

// ---- roster files -----------------------------------------------------------------------

type Column = 'name' | 'gender' | 'studentNumber' | 'height' | 'parentContact' | 'idNumber' | 'note' | 'role';

const SYNONYMS: Record<Column, string[]> = {
  name: ['姓名', '学生姓名', '名字', 'name'],
  gender: ['性别', 'gender'],
  studentNumber: ['学号', '编号', 'studentnumber'],
  height: ['身高', '身高cm', '身高厘米', 'height', 'heightcm'],
  parentContact: ['家长联系方式', '家长电话', '家长手机', '联系方式', '家长联系电话', 'phone', 'mobile', '联系电话'],
  idNumber: ['身份证号', '身份证号码', '身份证', 'idnumber', 'idcard', '证件号'],
  note: ['备注', '说明', 'note'],
  role: ['班干部', '班干部职务', '职务', 'role'],
};

export function headerKey(cell: string): string {
  return cell.replace(/[\s（）()_-]/g, '').toLowerCase();
}

export function findColumns(header: readonly string[]): Partial<Record<Column, number>> {
  const keys = header.map((c) => headerKey(text(c)));
  const out: Partial<Record<Column, number>> = {};
  for (const column of Object.keys(SYNONYMS) as Column[]) {
    const names = SYNONYMS[column].map(headerKey);
    const at = keys.findIndex((k) => names.includes(k));
    if (at >= 0) out[column] = at;
  }
  return out;
}

export interface RosterParse {
  students: HomeroomStudent[];
  errors: string[];
  skipped: number;
}

export function parseRosterRows(rows: readonly (readonly unknown[])[]): RosterParse {
  const kept = rows.filter((r) => Array.isArray(r) && r.some((c) => text(c).trim() !== ''));
  if (kept.length === 0) return { students: [], errors: ['文件中没有可读取的数据。'], skipped: 0 };
  const columns = findColumns(kept[0]!.map((c) => text(c)));
  if (columns.name === undefined) {
    return { students: [], errors: ['未找到“姓名”列，请使用下载的标准模板。'], skipped: kept.length - 1 };
  }
  const cell = (row: readonly unknown[], column: Column) => {
    const at = columns[column];
    return at === undefined ? '' : text(row[at]).trim();
  };
  const students: HomeroomStudent[] = [];
  const errors: string[] = [];
  const seen = new Set<string>();
  let skipped = 0;
  kept.slice(1).forEach((row, i) => {
    const rowNumber = i + 2;
    const name = cell(row, 'name');
    if (!name) {
      skipped += 1;
      return;
    }
    const studentNumber = cell(row, 'studentNumber');
    let height: number | undefined;
    const heightCell = cell(row, 'height');
    if (heightCell !== '') {
      const value = Number(heightCell.replace(/cm/gi, '').replace(/厘米/g, '').trim());
      if (Number.isFinite(value) && value >= 80 && value <= 250) {
        height = value;
      } else {
        errors.push(`第${rowNumber}行“${name}”的身高不是 80–250 cm 内的有效数值，已按未填写导入。`);
      }
    }
    const parentContact = cell(row, 'parentContact');
    let idNumber = cell(row, 'idNumber').toUpperCase();
    if (idNumber !== '' && !ID_NUMBER_PATTERN.test(idNumber)) {
      errors.push(`第${rowNumber}行“${name}”的身份证号码格式无效，已按未填写导入。`);
      idNumber = '';
    }
    const pair = JSON.stringify([name, studentNumber]);
    if (seen.has(pair)) {
      skipped += 1;
      errors.push(`第${rowNumber}行“${name}”与前面记录重复，已跳过。`);
      return;
    }
    seen.add(pair);
    students.push(
      normalizeStudent({
        name,
        gender: parseGender(cell(row, 'gender')),
        studentNumber,
        height,
        parentContact: parentContact || undefined,
        idNumber,
        note: cell(row, 'note'),
        role: columns.role === undefined ? undefined : cell(row, 'role'),
      }),
    );
  });
  return { students: sortRoster(students), errors, skipped };
}

// Pasted names: split at line breaks, commas, semicolons and tabs; no empties, no repeats.
export function parsePastedNames(value: string): string[] {
  const out: string[] = [];
  for (const part of value.split(/[\r\n,，;；\t]+/)) {
    const name = part.trim();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

const pairKey = (s: HomeroomStudent) => JSON.stringify([text(s.name).trim(), text(s.studentNumber).trim()]);

// The roster with the previewed students whose name and number are new; the count added.
export function mergeImported(
  roster: readonly HomeroomStudent[],
  incoming: readonly HomeroomStudent[],
): { students: HomeroomStudent[]; added: number } {
  const taken = new Set(roster.map(pairKey));
  const added: HomeroomStudent[] = [];
  for (const s of incoming) {
    const key = pairKey(s);
    if (taken.has(key)) continue;
    taken.add(key);
    added.push(s);
  }
  return { students: sortRoster([...roster, ...added]), added: added.length };
}

// The roster with the student replaced (same id) or appended, re-sorted.
export function upsertStudent(roster: readonly HomeroomStudent[], student: HomeroomStudent): HomeroomStudent[] {
  const exists = roster.some((s) => s.id === student.id);
  const next = exists ? roster.map((s) => (s.id === student.id ? student : s)) : [...roster, student];
  return sortRoster(next);
}

// ---- masking ------------------------------------------------------------------------------

export function maskContact(value: string | undefined): string {
  const v = text(value);
  if (v === '') return '—';
  const chars = [...v];
  if (chars.length <= 4) return '****';
  return `${chars.slice(0, 3).join('')}****${chars.slice(-4).join('')}`;
}

export function maskIdNumber(value: string | undefined): string {
  const v = text(value);
  if (v === '') return '—';
  const chars = [...v];
  if (chars.length <= 8) return '*'.repeat(chars.length);
  return `${chars.slice(0, 4).join('')}${'*'.repeat(chars.length - 8)}${chars.slice(-4).join('')}`;
}

export function genderLabel(gender: unknown): string {
  return gender === 'male' ? '男' : gender === 'female' ? '女' : '';
}

// ---- the template -------------------------------------------------------------------------

export const ROSTER_TEMPLATE_ROWS: unknown[][] = [
  ['姓名', '性别', '学号', '身高（cm）', '家长联系方式', '身份证号', '班干部职务', '备注'],
  ['张明', '男', '20260101', 165, '13800000001', '110101201301010012', '班长', ''],
  ['李悦', '女', '20260102', 158, '13800000002', '', '语文课代表', ''],
];

// The student form's checks: a name, a height within 80–250 when given, a valid ID number when given.
export function studentFormValid(form: { name: string; height: string; idNumber: string }): boolean {
  if (form.name.trim() === '') return false;
  if (form.height.trim() !== '') {
    const h = Number(form.height);
    if (!Number.isFinite(h) || h < 80 || h > 250) return false;
  }
  if (form.idNumber.trim() !== '' && !validIdNumber(form.idNumber)) return false;
  return true;
}
