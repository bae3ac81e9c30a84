import { describe, expect, it } from 'vitest';
import {
  buildRecord,
  categoryFiles,
  categoryStatus,
  copyAllText,
  formOf,
  maskValue,
  normalizeProfile,
  packageSummary,
  placeRecord,
  prepareForSave,
  recordDetail,
  recordTime,
  toggleIn,
  twoColumns,
  CERTIFICATE_CATEGORIES,
  type PersonalExperience,
} from './profileModel';

describe('loading a profile', () => {
  it('without common items shows the twelve defaults with the nickname and the subjects', () => {
    const p = normalizeProfile({ nickname: '王老师', subjects: ['语文', '历史'] });
    expect(p.commonInfo.map((i) => i.label)).toEqual([
      '姓名', '性别', '出生日期', '职务', '所在学校', '任教学科', '参加工作时间', '手机号码', '电子邮箱', '通讯地址', '最高学历', '专业技术职称',
    ]);
    expect(p.commonInfo.find((i) => i.id === 'name')?.value).toBe('王老师');
    expect(p.commonInfo.find((i) => i.id === 'subject')?.value).toBe('语文、历史');
    expect(p.commonInfo.filter((i) => i.sensitive).map((i) => i.id)).toEqual(['birth', 'phone', 'email', 'address']);
    expect(p.work).toEqual([]);
    expect(p.materialPackages).toEqual([]);
  });

  it('stored items gain the missing defaults; 专业技术职称 takes the value of 职务', () => {
    const p = normalizeProfile({
      commonInfo: [
        { id: 'a', label: '职务', value: '一级教师', sensitive: false },
        { id: 'b', label: '车牌', sensitive: true },
      ],
      identityNoticeSeen: true,
    });
    expect(p.commonInfo[1]).toEqual({ id: 'b', label: '车牌', value: '', sensitive: true });
    expect(p.commonInfo.find((i) => i.label === '专业技术职称')?.value).toBe('一级教师');
    expect(p.commonInfo.find((i) => i.label === '姓名')?.value).toBe('');
    expect(p.commonInfo).toHaveLength(13);
    expect(p.identityNoticeSeen).toBe(true);
  });

  it('saving keeps the nickname and the subjects in step with 姓名 and 任教学科', () => {
    const p = normalizeProfile({ nickname: '旧名', subjects: ['数学'] });
    p.commonInfo = p.commonInfo.map((i) =>
      i.label === '姓名' ? { ...i, value: ' 李老师 ' } : i.label === '任教学科' ? { ...i, value: '语文，道德与法治, ' } : i,
    );
    const saved = prepareForSave(p);
    expect(saved.nickname).toBe('李老师');
    expect(saved.subjects).toEqual(['语文', '道德与法治']);
    const blank = prepareForSave(normalizeProfile({ nickname: '旧名', subjects: ['数学'], commonInfo: [{ id: 'n', label: '姓名', value: '' }] }));
    expect(blank.nickname).toBe('旧名');
    expect(blank.subjects).toEqual(['数学']);
  });
});

describe('sensitive values on screen', () => {
  it.each([
    ['手机号码', '13812345678', '138****5678'],
    ['手机号码', '138-1234', '138****1234'],
    ['联系电话', '12345', '12****'],
    ['手机号码', '138****5678', '138****5678'],
    ['手机号码', '  ', '未填写'],
    ['电子邮箱', 'teacher@school.cn', 't***@school.cn'],
    ['Email', 'ab@x.cn', 'a***@x.cn'],
    ['电子邮箱', 'a@x.cn', 'a***'],
    ['通讯地址', '北京海淀', '北***'],
    ['通讯地址', '北京市海淀区中关村大街1号', '北京市海淀区***'],
    ['通讯地址', '北京市海淀', '北京市***'],
    ['出生日期', '1988-05-12', '1988-**-**'],
    ['出生日期', '八八年五月', '八八****'],
    ['身份证号码', '110101198805121234', '110****1234'],
    ['备注', '张', '张*'],
    ['备注', '张三丰', '张三*'],
    ['备注', '一二三四五六七八九十', '一二******'],
    ['备注', '张＊丰', '张＊丰'],
  ])('%s %s → %s', (label, value, shown) => {
    expect(maskValue(label, value)).toBe(shown);
  });

  it('copies the filled items with a full-width colon and lays items out in two columns', () => {
    const items = [
      { id: '1', label: '姓名', value: '王老师', sensitive: false },
      { id: '2', label: '性别', value: '', sensitive: false },
      { id: '3', label: '手机号码', value: '13812345678', sensitive: true },
    ];
    expect(copyAllText(items)).toBe('姓名：王老师\n手机号码：13812345678');
    expect(twoColumns([1, 2, 3, 4, 5])).toEqual([[1, 2, 3], [4, 5]]);
  });
});

describe('certificate files', () => {
  const root = '/home/t/Quorvane Work';
  const file = (id: string, absolutePath: string, extra: Record<string, unknown> = {}) => ({ id, absolutePath, status: 'active', ...extra });
  const files = [
    file('a', `${root}/个人信息/身份证件/正面.jpg`, { modifiedAtFs: '2026-03-01T10:00:00Z' }),
    file('b', `${root}/个人信息/身份证件/反面.jpg`, { modifiedAtFs: '2026-05-02T10:00:00Z' }),
    file('c', `${root}/个人信息/身份证件`, { isDirectory: true }),
    file('d', `${root}/个人信息/资格证书/教师资格证/证书.pdf`),
    file('e', `${root}/个人信息/资格证书/普通话.pdf`),
    file('f', `${root}/别处/奖状.png`, { ownerType: 'personal_material', ownerId: '荣誉证书' }),
    file('g', `${root}/个人信息/身份证件/旧.jpg`, { status: 'recycled' }),
    file('h', `${root}/个人信息/身份证件X/不是.jpg`),
  ];
  it.each([
    ['identity', ['a', 'b']],
    ['qualification', ['d']],
    ['award', ['f']],
    ['other', []],
  ])('%s holds %j', (id, ids) => {
    const c = CERTIFICATE_CATEGORIES.find((x) => x.id === id)!;
    expect(categoryFiles(files, root, c).map((f) => f.id)).toEqual(ids);
  });

  it('names the newest change, or asks for an upload', () => {
    const c = CERTIFICATE_CATEGORIES[0]!;
    expect(categoryStatus(categoryFiles(files, root, c))).toBe('更新：2026-05-02');
    expect(categoryStatus([])).toBe('点击上传');
  });
});

describe('experience records', () => {
  const form = (changes: Partial<ReturnType<typeof formOf>>) => ({ ...formOf(null), ...changes });
  it.each([
    ['work', form({ organizationName: '一中', roleOrSubject: '教师', startDate: '2015-09' }), '请填写单位、职务和完整任职时间'],
    ['education', form({ schoolName: '师大', major: '中文', startDate: '2011-09', endDate: '2015-06' }), '请填写学校、专业、学历和完整就读时间'],
    ['honor', form({ title: '优秀教师', startDate: '2020-09' }), '请填写标题、级别和获奖时间'],
    ['student', form({ title: '作文比赛', roleOrSubject: '省级', startDate: '2021-05' }), '请填写获奖学生'],
  ] as const)('a %s record with a gap is refused', (kind, f, refusal) => {
    expect(buildRecord(kind, 'x', f)).toBe(refusal);
  });

  it('an ongoing job carries no end; an award keeps only its own fields', () => {
    expect(buildRecord('work', 'w', form({ organizationName: ' 一中 ', roleOrSubject: '教师', startDate: '2015-09', endDate: '2019-01', ongoing: true }))).toEqual({
      id: 'w',
      kind: 'work',
      organizationName: '一中',
      roleOrSubject: '教师',
      startDate: '2015-09',
      ongoing: true,
    });
    const old: PersonalExperience = { id: 'h', kind: 'honor', title: '旧', schoolName: '不该留下', major: 'x', roleOrSubject: '区级', startDate: '2020-01' };
    expect(buildRecord('honor', 'h', form({ ...formOf(old), title: '优秀教师', organizationName: '  ' }))).toEqual({
      id: 'h',
      kind: 'honor',
      title: '优秀教师',
      roleOrSubject: '区级',
      startDate: '2020-01',
      ongoing: false,
    });
  });

  it('replaces by id and orders by start, newest first', () => {
    const r = (id: string, startDate?: string): PersonalExperience => ({ id, kind: 'honor', startDate });
    expect(placeRecord([r('a', '2019-01'), r('b', '2021-01'), r('c')], r('a', '2022-03')).map((x) => x.id)).toEqual(['a', 'b', 'c']);
    expect(placeRecord([r('b', '2021-01')], r('n', '2020-05')).map((x) => x.id)).toEqual(['b', 'n']);
  });

  it.each([
    [{ id: '1', kind: 'work', startDate: '2015-09', ongoing: true }, '2015-09 – 至今', '未填写职务'],
    [{ id: '2', kind: 'education', startDate: '2011-09' }, '2011-09 – 未填写', '未填写专业与学历'],
    [{ id: '3', kind: 'student', roleOrSubject: '省级', studentName: '小明' }, '未填写', '省级 · 小明'],
  ] as const)('record line %#', (r, time, detail) => {
    expect(recordTime(r as PersonalExperience)).toBe(time);
    expect(recordDetail(r as PersonalExperience)).toBe(detail);
  });
});

describe('material package summary', () => {
  it('an empty selection names all three sections as not chosen', () => {
    const text = packageSummary(normalizeProfile({}), '自定义材料包', '2026/12/16 09:30:00', { commonInfoIds: [], experienceKinds: [], certificateCategories: [] }, {});
    expect(text).toBe(
      ['材料包名称:自定义材料包', '生成时间:2026/12/16 09:30:00', '', '【常用信息】', '未选择常用信息', '', '【经历与成果】', '未选择经历与成果', '', '【证件与证明】', '未选择证件与证明'].join('\r\n'),
    );
  });

  it('lists the chosen items in profile order, kinds in the order ticked, categories in their own order', () => {
    const profile = normalizeProfile({
      nickname: '王老师',
      work: [{ id: 'w', kind: 'work', organizationName: '一中', roleOrSubject: '教师', startDate: '2015-09', ongoing: true }],
      honor: [{ id: 'h', kind: 'honor' }],
    });
    const selection = {
      commonInfoIds: toggleIn(toggleIn([], 'phone'), 'name'),
      experienceKinds: toggleIn(toggleIn([], 'honor'), 'work') as ('honor' | 'work')[],
      certificateCategories: ['award', 'identity'],
    };
    expect(selection.commonInfoIds).toEqual(['phone', 'name']);
    const lines = packageSummary(profile, 'P', 'T', selection, { identity: 2, award: 0 }).split('\r\n');
    expect(lines.slice(3)).toEqual([
      '【常用信息】',
      '姓名:王老师',
      '手机号码:未填写',
      '',
      '【经历与成果】',
      '获奖荣誉:未填写',
      '工作经历:2015-09-至今 一中 教师',
      '',
      '【证件与证明】',
      '身份证:2 份',
      '获奖证书:0 份',
    ]);
  });
});
