// The teacher's profile as the page edits it: normalising what was stored, the values
// shown for sensitive items, the personal files of each certificate category, the
// experience records and the summary text of a material package.
import { joinPath, separatorOf } from '../../shell/paths';

export interface CommonInfoItem {
  id: string;
  label: string;
  value: string;
  sensitive: boolean;
}

export type ExperienceKind = 'work' | 'education' | 'honor' | 'teaching' | 'research' | 'student';

export interface PersonalExperience {
  id: string;
  kind: ExperienceKind;
  title?: string;
  organizationName?: string;
  schoolName?: string;
  major?: string;
  educationLevel?: string;
  roleOrSubject?: string;
  studentName?: string;
  startDate?: string;
  endDate?: string;
  ongoing?: boolean;
  [key: string]: unknown;
}

export interface MaterialPackageData {
  id: string;
  name: string;
  templateType: string;
  commonInfoIds: string[];
  experienceKinds: ExperienceKind[];
  certificateCategories: string[];
  createdAt: string;
  [key: string]: unknown;
}

export interface PersonalProfileData {
  nickname: string;
  avatarPath: string;
  subjects: string[];
  education: PersonalExperience[];
  work: PersonalExperience[];
  honor: PersonalExperience[];
  teaching: PersonalExperience[];
  research: PersonalExperience[];
  student: PersonalExperience[];
  commonInfo: CommonInfoItem[];
  materialPackages: MaterialPackageData[];
  identityNoticeSeen: boolean;
  [key: string]: unknown;
}

export const DEFAULT_COMMON_INFO: ReadonlyArray<Omit<CommonInfoItem, 'value'>> = [
  { id: 'name', label: '姓名', sensitive: false },
  { id: 'gender', label: '性别', sensitive: false },
  { id: 'birth', label: '出生日期', sensitive: true },
  { id: 'title', label: '职务', sensitive: false },
  { id: 'school', label: '所在学校', sensitive: false },
  { id: 'subject', label: '任教学科', sensitive: false },
  { id: 'started', label: '参加工作时间', sensitive: false },
  { id: 'phone', label: '手机号码', sensitive: true },
  { id: 'email', label: '电子邮箱', sensitive: true },
  { id: 'address', label: '通讯地址', sensitive: true },
  { id: 'degree', label: '最高学历', sensitive: false },
  { id: 'technical-title', label: '专业技术职称', sensitive: false },
];

export const EXPERIENCE_KINDS: ReadonlyArray<{ id: ExperienceKind; label: string }> = [
  { id: 'work', label: '工作经历' },
  { id: 'education', label: '教育经历' },
  { id: 'honor', label: '获奖荣誉' },
  { id: 'teaching', label: '教学成果' },
  { id: 'research', label: '科研成果' },
  { id: 'student', label: '学生获奖' },
];

export function kindLabel(kind: ExperienceKind): string {
  return EXPERIENCE_KINDS.find((k) => k.id === kind)?.label ?? kind;
}

export interface CertificateCategory {
  id: string;
  name: string;
  folder: string;
  filter: string | null;
}

export const CERTIFICATE_CATEGORIES: readonly CertificateCategory[] = [
  { id: 'identity', name: '身份证', folder: '身份证件', filter: null },
  { id: 'qualification', name: '教师资格证', folder: '资格证书', filter: '教师资格证' },
  { id: 'degree', name: '学历/学位证书', folder: '学历材料', filter: null },
  { id: 'professional', name: '职称证书', folder: '职称证书', filter: null },
  { id: 'award', name: '获奖证书', folder: '荣誉证书', filter: null },
  { id: 'other', name: '其他证明材料', folder: '其他证明材料', filter: null },
];

export const PERSONAL_FOLDER = '个人信息';

// ---- loading and saving -------------------------------------------------------------

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function emptyProfile(): PersonalProfileData {
  return {
    nickname: '',
    avatarPath: '',
    subjects: [],
    education: [],
    work: [],
    honor: [],
    teaching: [],
    research: [],
    student: [],
    commonInfo: [],
    materialPackages: [],
    identityNoticeSeen: false,
  };
}

export function normalizeProfile(raw: unknown): PersonalProfileData {
  const p = typeof raw === 'object' && raw !== null ? (raw as Record<string, unknown>) : {};
  const profile: PersonalProfileData = {
    ...emptyProfile(),
    ...p,
    nickname: text(p.nickname),
    avatarPath: text(p.avatarPath),
    subjects: list<unknown>(p.subjects).filter((s): s is string => typeof s === 'string'),
    education: list(p.education),
    work: list(p.work),
    honor: list(p.honor),
    teaching: list(p.teaching),
    research: list(p.research),
    student: list(p.student),
    materialPackages: list(p.materialPackages),
    identityNoticeSeen: p.identityNoticeSeen === true,
    commonInfo: [],
  };
  const stored = list<Record<string, unknown>>(p.commonInfo).filter((i) => typeof i === 'object' && i !== null);
  let items: CommonInfoItem[];
  if (stored.length > 0) {
    items = stored.map((i) => ({ id: text(i.id), label: text(i.label), value: text(i.value), sensitive: i.sensitive === true }));
  } else {
    items = DEFAULT_COMMON_INFO.map((d) => ({
      ...d,
      value: d.id === 'name' ? profile.nickname : d.id === 'subject' ? profile.subjects.join('、') : '',
    }));
  }
  for (const d of DEFAULT_COMMON_INFO) {
    if (items.some((i) => i.label === d.label)) continue;
    const value = d.id === 'technical-title' ? items.find((i) => i.label === '职务')?.value ?? '' : '';
    items.push({ ...d, value });
  }
  profile.commonInfo = items;
  return profile;
}

// The nickname and subjects follow the items "姓名" and "任教学科".
export function prepareForSave(profile: PersonalProfileData): PersonalProfileData {
  const name = profile.commonInfo.find((i) => i.label === '姓名')?.value.trim() ?? '';
  const subjectText = profile.commonInfo.find((i) => i.label === '任教学科')?.value ?? '';
  const subjects = subjectText
    .split(/[、,，]/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
  return { ...profile, nickname: name || profile.nickname, subjects: subjects.length > 0 ? subjects : profile.subjects };
}

// ---- sensitive values -----------------------------------------------------------------

export function maskValue(label: string, raw: string): string {
  const value = raw.trim();
  if (value === '') return '未填写';
  if (value.includes('*') || value.includes('＊')) return value;
  const chars = Array.from(value);
  const head = (n: number) => chars.slice(0, n).join('');
  if (/手机|电话|号码/.test(label)) {
    const digits = value.replace(/\D/g, '');
    if (digits.length >= 7) return `${digits.slice(0, 3)}****${digits.slice(-4)}`;
    return `${head(2)}****`;
  }
  if (/邮箱|邮件|email/i.test(label)) {
    const at = value.indexOf('@');
    if (at > 1) return `${head(1)}***${value.slice(at)}`;
    return `${head(1)}***`;
  }
  if (/地址|住址/.test(label)) {
    if (chars.length <= 4) return `${head(1)}***`;
    return `${head(Math.min(6, chars.length - 2))}***`;
  }
  if (/出生|生日|日期/.test(label)) {
    const year = /^\d{4}/.exec(value);
    if (year) return `${year[0]}-**-**`;
    return `${head(2)}****`;
  }
  if (chars.length <= 2) return `${head(1)}*`;
  return head(2) + '*'.repeat(Math.min(6, chars.length - 2));
}

export function copyAllText(items: readonly CommonInfoItem[]): string {
  return items
    .filter((i) => i.value.trim() !== '')
    .map((i) => `${i.label}：${i.value}`)
    .join('\n');
}

// The first half (rounded up) in the left column, the rest in the right.
export function twoColumns<T>(items: readonly T[]): [T[], T[]] {
  const half = Math.ceil(items.length / 2);
  return [items.slice(0, half), items.slice(half)];
}

// ---- personal files ---------------------------------------------------------------------

export interface FileLike {
  id: string;
  absolutePath?: unknown;
  fileName?: unknown;
  status?: unknown;
  ownerType?: unknown;
  ownerId?: unknown;
  isDirectory?: unknown;
  modifiedAtFs?: unknown;
  [key: string]: unknown;
}

export function pathOf(f: FileLike): string {
  return typeof f.absolutePath === 'string' ? f.absolutePath : '';
}

function below(path: string, folder: string, sep: string): boolean {
  return path.startsWith(folder + sep);
}

export function personalFolder(rootPath: string): string {
  return joinPath(separatorOf(rootPath), rootPath, PERSONAL_FOLDER);
}

export function categoryFolder(rootPath: string, c: CertificateCategory): string {
  const sep = separatorOf(rootPath);
  const base = joinPath(sep, rootPath, PERSONAL_FOLDER, c.folder);
  return c.filter ? joinPath(sep, base, c.filter) : base;
}

export function personalFiles(files: readonly FileLike[], rootPath: string): FileLike[] {
  const sep = separatorOf(rootPath);
  const folder = personalFolder(rootPath);
  return files.filter(
    (f) =>
      f.status === 'active' &&
      (f.ownerType === 'personal_material' || f.ownerType === 'identity_material' || below(pathOf(f), folder, sep)),
  );
}

export function fileNameOf(f: FileLike, sep: string): string {
  if (typeof f.fileName === 'string' && f.fileName !== '') return f.fileName;
  const path = pathOf(f);
  return path.slice(path.lastIndexOf(sep) + 1);
}

export function categoryFiles(files: readonly FileLike[], rootPath: string, c: CertificateCategory): FileLike[] {
  const sep = separatorOf(rootPath);
  const storage = joinPath(sep, rootPath, PERSONAL_FOLDER, c.folder);
  return personalFiles(files, rootPath).filter((f) => {
    if (f.isDirectory === true) return false;
    const owner = typeof f.ownerId === 'string' ? f.ownerId : '';
    const inCategory = owner === c.folder || owner.startsWith(c.folder + '/') || below(pathOf(f), storage, sep);
    if (!inCategory) return false;
    return c.filter === null || owner.includes(c.filter) || pathOf(f).includes(c.filter);
  });
}

function localDay(stamp: string): string {
  const d = new Date(stamp);
  if (Number.isNaN(d.getTime())) return stamp;
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function categoryStatus(files: readonly FileLike[]): string {
  const stamps = files.map((f) => (typeof f.modifiedAtFs === 'string' ? f.modifiedAtFs : '')).filter((s) => s !== '');
  if (files.length === 0) return '点击上传';
  if (stamps.length === 0) return '更新：';
  const newest = stamps.reduce((a, b) => (Date.parse(b) > Date.parse(a) ? b : a));
  return `更新：${localDay(newest)}`;
}

// ---- experiences ------------------------------------------------------------------------

export function isAwardKind(kind: ExperienceKind): boolean {
  return kind !== 'work' && kind !== 'education';
}

export function recordTime(r: PersonalExperience): string {
  if (isAwardKind(r.kind)) return r.startDate || '未填写';
  const end = r.ongoing ? '至今' : r.endDate || '未填写';
  return `${r.startDate || '未填写'} – ${end}`;
}

export function recordHeading(r: PersonalExperience): string {
  if (r.kind === 'education') return r.schoolName || '未填写学校';
  if (r.kind === 'work') return r.organizationName || '未填写单位';
  return r.title || '未命名记录';
}

export function recordDetail(r: PersonalExperience): string {
  if (r.kind === 'education') return [r.major, r.educationLevel].filter((s) => s).join(' · ') || '未填写专业与学历';
  if (r.kind === 'work') return r.roleOrSubject || '未填写职务';
  return [r.roleOrSubject, r.organizationName, r.studentName].filter((s) => s).join(' · ') || '未填写详情';
}

export interface ExperienceForm {
  title: string;
  organizationName: string;
  schoolName: string;
  major: string;
  educationLevel: string;
  roleOrSubject: string;
  studentName: string;
  startDate: string;
  endDate: string;
  ongoing: boolean;
}

export function formOf(r: PersonalExperience | null): ExperienceForm {
  return {
    title: r?.title ?? '',
    organizationName: r?.organizationName ?? '',
    schoolName: r?.schoolName ?? '',
    major: r?.major ?? '',
    educationLevel: r?.educationLevel ?? '',
    roleOrSubject: r?.roleOrSubject ?? '',
    studentName: r?.studentName ?? '',
    startDate: r?.startDate ?? '',
    endDate: r?.endDate ?? '',
    ongoing: r?.ongoing === true,
  };
}

// A fresh record with only the fields of its form, or the refusal text.
export function buildRecord(kind: ExperienceKind, id: string, form: ExperienceForm): PersonalExperience | string {
  const t = (s: string) => s.trim();
  const dated = t(form.startDate) !== '' && (form.ongoing || t(form.endDate) !== '');
  if (kind === 'work') {
    if (!t(form.organizationName) || !t(form.roleOrSubject) || !dated) return '请填写单位、职务和完整任职时间';
    return withDates({ id, kind, organizationName: t(form.organizationName), roleOrSubject: t(form.roleOrSubject) }, form);
  }
  if (kind === 'education') {
    if (!t(form.schoolName) || !t(form.major) || !t(form.educationLevel) || !dated) return '请填写学校、专业、学历和完整就读时间';
    return withDates(
      { id, kind, schoolName: t(form.schoolName), major: t(form.major), educationLevel: t(form.educationLevel) },
      form,
    );
  }
  if (!t(form.title) || !t(form.roleOrSubject) || !t(form.startDate)) return '请填写标题、级别和获奖时间';
  if (kind === 'student' && !t(form.studentName)) return '请填写获奖学生';
  const record: PersonalExperience = { id, kind, title: t(form.title), roleOrSubject: t(form.roleOrSubject), startDate: t(form.startDate) };
  if (t(form.organizationName)) record.organizationName = t(form.organizationName);
  if (kind === 'student') record.studentName = t(form.studentName);
  record.ongoing = false;
  return record;
}

function withDates(record: PersonalExperience, form: ExperienceForm): PersonalExperience {
  record.startDate = form.startDate.trim();
  if (!form.ongoing) record.endDate = form.endDate.trim();
  record.ongoing = form.ongoing;
  return record;
}

// Replaces the record with the same id or adds it; newest start first.
export function placeRecord(records: readonly PersonalExperience[], record: PersonalExperience): PersonalExperience[] {
  const next = records.some((r) => r.id === record.id) ? records.map((r) => (r.id === record.id ? record : r)) : [...records, record];
  return [...next].sort((a, b) => {
    const x = a.startDate ?? '';
    const y = b.startDate ?? '';
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

// ---- material packages ------------------------------------------------------------------

export interface PackageSelection {
  commonInfoIds: string[];
  experienceKinds: ExperienceKind[];
  certificateCategories: string[];
}

function summaryDate(r: PersonalExperience): string {
  return [r.startDate, r.ongoing ? '至今' : r.endDate].filter((s) => s).join('-');
}

function summaryDetails(r: PersonalExperience): string {
  return [r.organizationName, r.schoolName, r.roleOrSubject, r.major, r.educationLevel, r.title, r.studentName].filter((s) => s).join(' ');
}

export function packageSummary(
  profile: PersonalProfileData,
  name: string,
  createdAtText: string,
  selection: PackageSelection,
  fileCounts: Record<string, number>,
): string {
  const lines = [`材料包名称:${name}`, `生成时间:${createdAtText}`, '', '【常用信息】'];
  const items = profile.commonInfo.filter((i) => selection.commonInfoIds.includes(i.id));
  if (items.length === 0) lines.push('未选择常用信息');
  for (const i of items) lines.push(`${i.label}:${i.value.trim() === '' ? '未填写' : i.value}`);
  lines.push('', '【经历与成果】');
  if (selection.experienceKinds.length === 0) lines.push('未选择经历与成果');
  for (const kind of selection.experienceKinds) {
    for (const r of profile[kind]) {
      const line = [summaryDate(r), summaryDetails(r)].filter((s) => s).join(' ');
      lines.push(`${kindLabel(kind)}:${line || '未填写'}`);
    }
  }
  lines.push('', '【证件与证明】');
  const categories = CERTIFICATE_CATEGORIES.filter((c) => selection.certificateCategories.includes(c.id));
  if (categories.length === 0) lines.push('未选择证件与证明');
  for (const c of categories) lines.push(`${c.name}:${fileCounts[c.id] ?? 0} 份`);
  return lines.join('\r\n');
}

// Ticking adds at the end (the order of ticking), unticking removes.
export function toggleIn<T>(selected: readonly T[], value: T): T[] {
  return selected.includes(value) ? selected.filter((v) => v !== value) : [...selected, value];
}
