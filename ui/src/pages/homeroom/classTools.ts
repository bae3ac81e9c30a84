// Class-management tables built from the roster: study groups, the weekly duty roster
// and the class posts with their holders.
import {
  DEFAULT_CADRE_ROLES,
  DEFAULT_DUTY_ROLES,
  DUTY_WEEKDAYS,
  newId,
  nowTimestamp,
  type DutyAssignment,
  type DutyPlan,
  type GroupPlan,
  type HomeroomClass,
  type StudentGroup,
} from '../../documents/homeroom';
import { sortRoster } from './roster';
import { alternateGenders, shuffle, type Random } from './seating';

function groupName(n: number): string {
  return `第${n}组`;
}

function emptyGroups(count: number): StudentGroup[] {
  return Array.from({ length: count }, (_, i) => ({ id: newId('group'), name: groupName(i + 1), memberIds: [] }));
}

export function clampGroupSize(size: number): number {
  return Math.min(12, Math.max(2, Math.round(Number.isFinite(size) ? size : 6)));
}

export function generateGroupPlan(
  room: HomeroomClass,
  groupSize: number,
  balancedGender: boolean,
  randomize: boolean,
  random: Random = Math.random,
): GroupPlan {
  const size = clampGroupSize(groupSize);
  let order = sortRoster(room.students);
  if (randomize) order = shuffle(order, random);
  if (balancedGender) order = alternateGenders(order);
  const count = Math.max(1, Math.ceil(order.length / size));
  const groups = emptyGroups(count);
  order.forEach((s, i) => groups[i % count]!.memberIds.push(s.id));
  return { id: newId('group-plan'), name: '学习小组', groupSize: size, balancedGender, randomize, groups, updatedAt: nowTimestamp() };
}

export function createEmptyGroupPlan(studentCount: number, groupSize: number): GroupPlan {
  const count = Math.max(1, Math.ceil(studentCount / Math.max(1, groupSize)));
  return {
    id: newId('group-plan'),
    name: '手动分组',
    groupSize,
    balancedGender: false,
    randomize: false,
    groups: emptyGroups(count),
    updatedAt: nowTimestamp(),
  };
}

export function moveToGroup(plan: GroupPlan, studentId: string, groupId: string | null): GroupPlan {
  return {
    ...plan,
    groups: plan.groups.map((g) => {
      const members = (g.memberIds ?? []).filter((id) => id !== studentId);
      return { ...g, memberIds: g.id === groupId ? [...members, studentId] : members };
    }),
    updatedAt: nowTimestamp(),
  };
}

export function addGroup(plan: GroupPlan): GroupPlan {
  return {
    ...plan,
    groups: [...plan.groups, { id: newId('group'), name: groupName(plan.groups.length + 1), memberIds: [] }],
    updatedAt: nowTimestamp(),
  };
}

export function removeGroup(plan: GroupPlan, groupId: string): GroupPlan {
  if (plan.groups.length <= 1) return plan;
  return { ...plan, groups: plan.groups.filter((g) => g.id !== groupId), updatedAt: nowTimestamp() };
}

export function clearGroups(plan: GroupPlan): GroupPlan {
  return { ...plan, groups: plan.groups.map((g) => ({ ...g, memberIds: [] })), updatedAt: nowTimestamp() };
}

export function groupTableRows(room: HomeroomClass, plan: GroupPlan): string[][] {
  const name = (id: string) => room.students.find((s) => s.id === id)?.name ?? '';
  const height = Math.max(0, ...plan.groups.map((g) => (g.memberIds ?? []).length));
  const rows: string[][] = [plan.groups.map((g) => g.name)];
  for (let i = 0; i < height; i++) rows.push(plan.groups.map((g) => (g.memberIds?.[i] ? name(g.memberIds[i]!) : '')));
  return rows;
}

// ---- duty roster --------------------------------------------------------------------------

export function generateDutyPlan(
  room: HomeroomClass,
  peoplePerDay: number,
  posts: readonly string[] = DEFAULT_DUTY_ROLES,
  excludeCadres = false,
  fixedLeader = false,
): DutyPlan {
  const cadreIds = new Set(Object.values(room.cadres).flat());
  const pool = sortRoster(room.students)
    .filter((s) => !excludeCadres || !cadreIds.has(s.id))
    .map((s) => s.id);
  const d = Math.min(posts.length, Math.max(1, Math.round(Number.isFinite(peoplePerDay) ? peoplePerDay : 1)));
  const roles = posts.slice(0, d);
  let g = 0;
  const assignments: DutyAssignment[] = DUTY_WEEKDAYS.map((weekday, w) => {
    const day: Record<string, string[]> = {};
    roles.forEach((post, x) => {
      day[post] = pool.length === 0 ? [] : [fixedLeader && x === 0 ? pool[0]! : pool[(g + x) % pool.length]!];
    });
    g = pool.length === 0 ? 0 : (g + d + (w % 2)) % pool.length;
    return { weekday, roles: day };
  });
  return {
    id: newId('duty'),
    name: '一周值日表',
    weekdays: [...DUTY_WEEKDAYS],
    roles,
    peoplePerDay: d,
    excludeCadres,
    fixedLeader,
    assignments,
    updatedAt: nowTimestamp(),
  };
}

export function createEmptyDutyPlan(): DutyPlan {
  return {
    id: newId('duty'),
    name: '一周值日表',
    weekdays: [...DUTY_WEEKDAYS],
    roles: [...DEFAULT_DUTY_ROLES],
    peoplePerDay: DEFAULT_DUTY_ROLES.length,
    excludeCadres: false,
    fixedLeader: false,
    assignments: DUTY_WEEKDAYS.map((weekday) => ({ weekday, roles: Object.fromEntries(DEFAULT_DUTY_ROLES.map((p) => [p, []])) })),
    updatedAt: nowTimestamp(),
  };
}

function cellOf(plan: DutyPlan, weekday: string, post: string): string[] {
  const v = plan.assignments.find((a) => a.weekday === weekday)?.roles?.[post];
  return Array.isArray(v) ? v : typeof v === 'string' && v !== '' ? [v] : [];
}

function withCell(plan: DutyPlan, weekday: string, post: string, ids: string[]): DutyPlan {
  const has = plan.assignments.some((a) => a.weekday === weekday);
  const assignments = has
    ? plan.assignments.map((a) => (a.weekday === weekday ? { ...a, roles: { ...a.roles, [post]: ids } } : a))
    : [...plan.assignments, { weekday, roles: { [post]: ids } }];
  return { ...plan, assignments, updatedAt: nowTimestamp() };
}

export function dutyCell(plan: DutyPlan, weekday: string, post: string): string[] {
  return cellOf(plan, weekday, post);
}

export function addToDuty(plan: DutyPlan, weekday: string, post: string, studentId: string): DutyPlan {
  const ids = cellOf(plan, weekday, post);
  if (ids.includes(studentId)) return plan;
  return withCell(plan, weekday, post, [...ids, studentId]);
}

export function removeFromDuty(plan: DutyPlan, weekday: string, post: string, studentId: string): DutyPlan {
  return withCell(
    plan,
    weekday,
    post,
    cellOf(plan, weekday, post).filter((id) => id !== studentId),
  );
}

export function clearDuty(plan: DutyPlan): DutyPlan {
  return {
    ...plan,
    assignments: DUTY_WEEKDAYS.map((weekday) => ({ weekday, roles: Object.fromEntries(plan.roles.map((p) => [p, []])) })),
    updatedAt: nowTimestamp(),
  };
}

// The posts from one text, a post per line; null when no line is left.
export function editDutyPosts(plan: DutyPlan, text: string): DutyPlan | null {
  const posts = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  if (posts.length === 0) return null;
  return {
    ...plan,
    roles: posts,
    weekdays: [...DUTY_WEEKDAYS],
    peoplePerDay: posts.length,
    assignments: DUTY_WEEKDAYS.map((weekday) => ({
      weekday,
      roles: Object.fromEntries(posts.map((p) => [p, [...cellOf(plan, weekday, p)]])),
    })),
    updatedAt: nowTimestamp(),
  };
}

export function assignedStudentIds(plan: DutyPlan): Set<string> {
  const out = new Set<string>();
  for (const a of plan.assignments) for (const v of Object.values(a.roles ?? {})) for (const id of Array.isArray(v) ? v : [v]) out.add(id);
  return out;
}

export function dutyTableRows(room: HomeroomClass, plan: DutyPlan): string[][] {
  const names = new Map(room.students.map((s) => [s.id, s.name]));
  const weekdays = [...DUTY_WEEKDAYS];
  return [
    ['岗位', ...weekdays],
    ...plan.roles.map((post) => [
      post,
      ...weekdays.map((w) =>
        cellOf(plan, w, post)
          .filter((id) => names.has(id))
          .map((id) => names.get(id)!)
          .join('、'),
      ),
    ]),
  ];
}

// ---- class roles --------------------------------------------------------------------------

export function shownRoles(room: HomeroomClass): string[] {
  return room.cadreRoles.length > 0 ? room.cadreRoles : [...DEFAULT_CADRE_ROLES];
}

function withRoleTexts(room: HomeroomClass, cadres: Record<string, string[]>): HomeroomClass {
  const students = room.students.map((s) => {
    const held = Object.entries(cadres)
      .filter(([, ids]) => ids.includes(s.id))
      .map(([role]) => role);
    const next = { ...s };
    if (held.length > 0) next.role = held.join('、');
    else delete next.role;
    return next;
  });
  return { ...room, cadres, students };
}

export function assignRole(room: HomeroomClass, role: string, studentIds: readonly string[]): HomeroomClass {
  const holders = [...new Set(studentIds)];
  const cadres = { ...room.cadres };
  if (holders.length > 0) cadres[role] = holders;
  else delete cadres[role];
  return withRoleTexts(room, cadres);
}

export function deleteRole(room: HomeroomClass, role: string): HomeroomClass {
  const cadres = { ...room.cadres };
  delete cadres[role];
  return { ...withRoleTexts(room, cadres), cadreRoles: room.cadreRoles.filter((r) => r !== role) };
}

// The class with the role appended, or the refusal text.
export function addRole(room: HomeroomClass, text: string): HomeroomClass | string | null {
  const role = text.trim();
  if (role === '') return null;
  const roles = shownRoles(room);
  if (roles.includes(role)) return '这个职务已经存在';
  return { ...room, cadreRoles: [...roles, role] };
}

export function roleTableRows(room: HomeroomClass): string[][] {
  const names = new Map(room.students.map((s) => [s.id, s.name]));
  return [
    ['职务', '姓名'],
    ...shownRoles(room).map((role) => [role, (room.cadres[role] ?? []).map((id) => names.get(id) ?? '未知').join('、')]),
  ];
}
