import { describe, expect, it } from 'vitest';
import { createClass, type HomeroomClass, type HomeroomStudent } from '../../documents/homeroom';
import {
  addRole,
  addToDuty,
  assignRole,
  clearGroups,
  createEmptyDutyPlan,
  createEmptyGroupPlan,
  deleteRole,
  dutyCell,
  dutyTableRows,
  editDutyPosts,
  generateDutyPlan,
  generateGroupPlan,
  groupTableRows,
  moveToGroup,
  removeFromDuty,
  removeGroup,
} from './classTools';

function roomWith(count: number, gender: (i: number) => string = () => 'unknown'): HomeroomClass {
  const students: HomeroomStudent[] = Array.from({ length: count }, (_, i) => ({
    id: `s${i}`,
    name: `学生${i}`,
    gender: gender(i),
    studentNumber: String(i + 1).padStart(2, '0'),
    note: '',
    tags: [],
  }));
  return { ...createClass(), students };
}

describe('study groups', () => {
  it.each<[number, number, number[]]>([
    [10, 4, [4, 3, 3]],
    [3, 8, [3]],
    [0, 6, [0]],
    [13, 1, [2, 2, 2, 2, 2, 2, 1]],
  ])('%d students in groups of %d', (count, size, sizes) => {
    const plan = generateGroupPlan(roomWith(count), size, false, false);
    expect(plan.groups.map((g) => g.memberIds.length)).toEqual(sizes);
    expect(plan.groups.map((g) => g.name)).toEqual(sizes.map((_, i) => `第${i + 1}组`));
    expect(plan).toMatchObject({ name: '学习小组', groupSize: Math.min(12, Math.max(2, size)) });
  });

  it('balanced groups of four boys and two girls in groups of three', () => {
    const room = roomWith(6, (i) => (i < 4 ? 'male' : 'female'));
    const plan = generateGroupPlan(room, 3, true, false);
    const genders = plan.groups.map((g) => g.memberIds.map((id) => room.students.find((s) => s.id === id)!.gender?.[0]));
    expect(genders).toEqual([
      ['m', 'm', 'm'],
      ['f', 'f', 'm'],
    ]);
  });

  it('an empty plan, moves, removal, clearing and the export table', () => {
    const room = roomWith(7);
    let plan = createEmptyGroupPlan(7, 6);
    expect(plan).toMatchObject({ name: '手动分组', balancedGender: false, randomize: false });
    expect(plan.groups).toHaveLength(2);
    const [g1, g2] = plan.groups;
    plan = moveToGroup(plan, 's0', g1!.id);
    plan = moveToGroup(plan, 's1', g1!.id);
    plan = moveToGroup(plan, 's0', g2!.id);
    expect(plan.groups.map((g) => g.memberIds)).toEqual([['s1'], ['s0']]);
    expect(groupTableRows(room, plan)).toEqual([['第1组', '第2组'], ['学生1', '学生0']]);
    expect(moveToGroup(plan, 's1', null).groups[0]!.memberIds).toEqual([]);
    expect(removeGroup(plan, g1!.id).groups.map((g) => g.id)).toEqual([g2!.id]);
    expect(removeGroup(removeGroup(plan, g1!.id), g2!.id).groups).toHaveLength(1);
    expect(clearGroups(plan).groups.every((g) => g.memberIds.length === 0)).toBe(true);
  });
});

describe('duty roster', () => {
  const firsts = (plan: ReturnType<typeof generateDutyPlan>) => plan.assignments.map((a) => Object.values(a.roles).map((ids) => ids[0]));

  it('rotates by the posts a day and one more after Tuesday and Thursday', () => {
    const plan = generateDutyPlan(roomWith(8), 6);
    const days = firsts(plan);
    expect(days[0]).toEqual(['s0', 's1', 's2', 's3', 's4', 's5']);
    expect(days[1]![0]).toBe('s6');
    expect(days[2]![0]).toBe('s5');
    expect(plan).toMatchObject({ name: '一周值日表', peoplePerDay: 6, weekdays: ['周一', '周二', '周三', '周四', '周五'] });
    expect(plan.assignments.every((a) => Object.values(a.roles).every((ids) => ids.length === 1))).toBe(true);
  });

  it('a fixed leader holds the first post every day; two students alternate over six posts', () => {
    expect(firsts(generateDutyPlan(roomWith(8), 6, undefined, false, true)).map((d) => d[0])).toEqual(['s0', 's0', 's0', 's0', 's0']);
    expect(firsts(generateDutyPlan(roomWith(2), 6))[0]).toEqual(['s0', 's1', 's0', 's1', 's0', 's1']);
  });

  it('cadres are left out when asked, and the post count is clamped to the posts given', () => {
    const room = { ...roomWith(3), cadres: { 班长: ['s0'] } };
    const plan = generateDutyPlan(room, 9, ['扫地', '拖地'], true);
    expect(plan.roles).toEqual(['扫地', '拖地']);
    expect(firsts(plan)[0]).toEqual(['s1', 's2']);
    expect(generateDutyPlan(roomWith(0), 6).assignments[0]!.roles['扫地']).toEqual([]);
  });

  it('cells take several students once; renamed posts keep only unchanged posts', () => {
    const room = roomWith(3);
    let plan = createEmptyDutyPlan();
    plan = addToDuty(plan, '周一', '扫地', 's0');
    plan = addToDuty(plan, '周一', '扫地', 's1');
    plan = addToDuty(plan, '周一', '扫地', 's0');
    plan = addToDuty(plan, '周二', '拖地', 's2');
    expect(dutyCell(plan, '周一', '扫地')).toEqual(['s0', 's1']);
    expect(dutyTableRows({ ...room, students: room.students.slice(1) }, plan)[1]).toEqual(['扫地', '学生1', '', '', '', '']);
    expect(dutyCell(removeFromDuty(plan, '周一', '扫地', 's0'), '周一', '扫地')).toEqual(['s1']);
    const edited = editDutyPosts(plan, ' 扫地 \n\n擦窗\n')!;
    expect(edited.roles).toEqual(['扫地', '擦窗']);
    expect(edited.peoplePerDay).toBe(2);
    expect(dutyCell(edited, '周一', '扫地')).toEqual(['s0', 's1']);
    expect(dutyCell(edited, '周二', '拖地')).toEqual([]);
    expect(editDutyPosts(plan, ' \n ')).toBeNull();
  });
});

describe('class roles', () => {
  it('role texts follow the order in which roles entered the holders map', () => {
    let room = roomWith(2);
    room = { ...room, students: [{ ...room.students[0]!, role: '图书管理员' }, room.students[1]!] };
    room = assignRole(room, '班长', ['s0']);
    room = assignRole(room, '学习委员', ['s0', 's0', 's1']);
    expect(room.students.map((s) => s.role)).toEqual(['班长、学习委员', '学习委员']);
    room = assignRole(room, '班长', []);
    expect(room.cadres).toEqual({ 学习委员: ['s0', 's1'] });
    room = deleteRole(room, '学习委员');
    expect(room.students.map((s) => s.role)).toEqual([undefined, undefined]);
    expect(room.cadreRoles).not.toContain('学习委员');
  });

  it.each<[string, string | null]>([
    ['  ', null],
    ['班长', '这个职务已经存在'],
  ])('adding the role %j', (text, refusal) => {
    expect(addRole(roomWith(0), text)).toBe(refusal);
  });

  it('a new role is appended', () => {
    const next = addRole(roomWith(0), ' 图书管理员 ') as HomeroomClass;
    expect(next.cadreRoles.at(-1)).toBe('图书管理员');
  });
});
