// Seating charts: deskmates, the automatic arrangement under the plan's rules,
// rotation, resizing and the manual moves. Every operation returns a new plan.
import { nowTimestamp, type HomeroomClass, type HomeroomStudent, type SeatingPlan } from '../../documents/homeroom';

export type Random = () => number;

export function seatKey(row: number, column: number): string {
  return `${row}-${column}`;
}

export function parseSeatKey(key: string): { row: number; column: number } | null {
  const m = /^(\d+)-(\d+)$/.exec(key);
  return m ? { row: Number(m[1]), column: Number(m[2]) } : null;
}

// Every seat of the grid, row 0 first, each row from column 0.
export function gridSeats(plan: Pick<SeatingPlan, 'rows' | 'columns'>): string[] {
  const out: string[] = [];
  for (let r = 0; r < plan.rows; r++) for (let c = 0; c < plan.columns; c++) out.push(seatKey(r, c));
  return out;
}

// A uniform Fisher–Yates shuffle of a copy.
export function shuffle<T>(items: readonly T[], random: Random = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

export function deskmateSeat(plan: Pick<SeatingPlan, 'columns' | 'aisleAfter'>, key: string): string | null {
  const seat = parseSeatKey(key);
  if (!seat) return null;
  const c = seat.column;
  const aisles = Array.isArray(plan.aisleAfter) ? plan.aisleAfter : [];
  let a = 0;
  for (const v of aisles) if (v <= c && v > a) a = v;
  const partner = (c - a) % 2 === 0 ? c + 1 : c - 1;
  // A partner to the right that starts the next block sits across the aisle.
  if (partner < a || partner >= plan.columns || (partner > c && aisles.includes(partner))) return null;
  return seatKey(seat.row, partner);
}

function genderOf(s: HomeroomStudent): 'male' | 'female' | 'unknown' {
  return s.gender === 'male' || s.gender === 'female' ? s.gender : 'unknown';
}

export function alternateGenders<T extends HomeroomStudent>(students: readonly T[]): T[] {
  const males = students.filter((s) => genderOf(s) === 'male');
  const females = students.filter((s) => genderOf(s) === 'female');
  const unknown = students.filter((s) => genderOf(s) === 'unknown');
  const out: T[] = [];
  let current: 'male' | 'female' = males.length >= females.length ? 'male' : 'female';
  let m = 0;
  let f = 0;
  while (m < males.length || f < females.length) {
    const takeMale = current === 'male' ? m < males.length : f >= females.length;
    if (takeMale) out.push(males[m++]!);
    else out.push(females[f++]!);
    current = takeMale ? 'female' : 'male';
  }
  return [...out, ...unknown];
}

function pairForbidden(plan: SeatingPlan, a: string | undefined, b: string | undefined): boolean {
  if (!plan.rules.avoidPairs || !a || !b) return false;
  return plan.rules.forbiddenPairs.some((p) => Array.isArray(p) && ((p[0] === a && p[1] === b) || (p[0] === b && p[1] === a)));
}

export function countUnresolvedPairs(plan: SeatingPlan): number {
  let count = 0;
  for (const s of gridSeats(plan)) {
    const d = deskmateSeat(plan, s);
    if (d && d > s && pairForbidden(plan, plan.seats[s], plan.seats[d])) count++;
  }
  return count;
}

function heightOf(s: HomeroomStudent | undefined): number {
  return s && typeof s.height === 'number' && Number.isFinite(s.height) ? s.height : 0;
}

const FRONT_TAGS = ['近视', '优先靠前'];

export function autoArrangeSeats(
  room: HomeroomClass,
  plan: SeatingPlan,
  random: Random = Math.random,
): { plan: SeatingPlan; unresolvedForbiddenPairs: number } {
  const rules = plan.rules;
  const seats: Record<string, string> = { ...plan.seats };
  const locked = new Set(rules.keepLocked ? plan.lockedStudentIds : []);
  const lockedSeats = new Set(Object.keys(seats).filter((k) => locked.has(seats[k]!)));

  const free = room.students.filter((s) => !locked.has(s.id));
  let toPlace: HomeroomStudent[];
  if (rules.alternateGender) {
    const group = (g: string) => shuffle(free.filter((s) => genderOf(s) === g), random);
    toPlace = alternateGenders([...group('male'), ...group('female'), ...group('unknown')]);
  } else {
    toPlace = shuffle(free, random);
  }

  const disabled = new Set(plan.disabledSeatKeys);
  const grid = gridSeats(plan);
  for (const k of disabled) delete seats[k];
  // Students not locked leave every seat, inside the grid or not.
  for (const k of Object.keys(seats)) if (!lockedSeats.has(k)) delete seats[k];
  const freeSeats = grid.filter((k) => !lockedSeats.has(k) && !disabled.has(k));
  freeSeats.forEach((k, i) => {
    const s = toPlace[i];
    if (s) seats[k] = s.id;
  });

  const byId = new Map(room.students.map((s) => [s.id, s]));

  if (rules.tallToBack) {
    const occupied = freeSeats.filter((k) => seats[k]);
    const tallest = occupied
      .map((k) => seats[k]!)
      .map((id, order) => ({ id, order, h: heightOf(byId.get(id)) }))
      .sort((a, b) => b.h - a.h || a.order - b.order)
      .map((x) => x.id);
    const rows = [...new Set(occupied.map((k) => parseSeatKey(k)!.row))].sort((a, b) => b - a);
    let next = 0;
    for (const row of rows) {
      const rowSeats = shuffle(
        occupied.filter((k) => parseSeatKey(k)!.row === row),
        random,
      );
      const students = shuffle(tallest.slice(next, next + rowSeats.length), random);
      next += rowSeats.length;
      rowSeats.forEach((k, i) => (seats[k] = students[i]!));
    }
  }

  if (rules.visionToFront) {
    const front = shuffle(
      free.filter((s) => Array.isArray(s.tags) && s.tags.some((t) => FRONT_TAGS.includes(t))),
      random,
    );
    const ordered = [...freeSeats].sort((a, b) => {
      const pa = parseSeatKey(a)!;
      const pb = parseSeatKey(b)!;
      return pa.row - pb.row || pa.column - pb.column;
    });
    for (let i = 0; i < front.length && i < ordered.length; i++) {
      const target = ordered[i]!;
      const student = front[i]!.id;
      const at = Object.keys(seats).find((k) => seats[k] === student);
      if (!at || at === target) continue;
      const other = seats[target];
      seats[target] = student;
      if (other) seats[at] = other;
      else delete seats[at];
    }
  }

  const next: SeatingPlan = { ...plan, seats, updatedAt: nowTimestamp() };

  if (rules.avoidPairs) {
    const candidates = shuffle(freeSeats, random);
    const swap = (a: string, b: string) => {
      const x = seats[a];
      const y = seats[b];
      if (y) seats[a] = y;
      else delete seats[a];
      if (x) seats[b] = x;
      else delete seats[b];
    };
    for (const s of freeSeats) {
      const d = deskmateSeat(plan, s);
      if (!d || s > d || !pairForbidden(plan, seats[s], seats[d])) continue;
      const c = candidates.find((k) => {
        if (k === s || k === d || lockedSeats.has(k)) return false;
        if (pairForbidden(plan, seats[k], seats[d])) return false;
        const cd = deskmateSeat(plan, k);
        return !(cd && pairForbidden(plan, seats[cd], seats[s]));
      });
      if (c) swap(s, c);
    }
  }

  return { plan: next, unresolvedForbiddenPairs: countUnresolvedPairs(next) };
}

// ---- rotation ------------------------------------------------------------------------------

export type RotateMode = 'snake-forward' | 'columns-left' | 'columns-right' | 'columns-left-down' | 'columns-right-down';

export const ROTATE_MODES: { mode: RotateMode; label: string; description: string }[] = [
  { mode: 'snake-forward', label: '纵向蛇形前进一位', description: '学生视角左上角开始，先向下、再向右上，沿蛇形循环前进一座。' },
  { mode: 'columns-left', label: '整列向左平移', description: '每一整列向左循环移动一列，最左列回到最右列。' },
  { mode: 'columns-right', label: '整列向右平移', description: '每一整列向右循环移动一列，最右列回到最左列。' },
  { mode: 'columns-left-down', label: '左移一列 + 列内下移', description: '列整体向左，同时每名学生在新列内向后移动一排。' },
  { mode: 'columns-right-down', label: '右移一列 + 列内下移', description: '列整体向右，同时每名学生在新列内向后移动一排。' },
];

function moveAlong(path: readonly string[], from: Record<string, string>, into: Record<string, string>): void {
  for (let i = 0; i < path.length; i++) {
    const to = path[(i + 1) % path.length]!;
    const who = from[path[i]!];
    if (who) into[to] = who;
    else delete into[to];
  }
}

export function rotateSeats(plan: SeatingPlan, mode: RotateMode): SeatingPlan {
  const locked = new Set(plan.lockedStudentIds);
  const fixed = new Set(plan.disabledSeatKeys);
  for (const [k, id] of Object.entries(plan.seats)) if (locked.has(id)) fixed.add(k);
  const seats = { ...plan.seats };
  const { rows, columns } = plan;
  if (mode === 'snake-forward') {
    const path: string[] = [];
    for (let c = 0; c < columns; c++) {
      for (let i = 0; i < rows; i++) path.push(seatKey(c % 2 === 0 ? i : rows - 1 - i, c));
    }
    moveAlong(
      path.filter((k) => !fixed.has(k)),
      plan.seats,
      seats,
    );
  } else {
    const dc = mode === 'columns-left' || mode === 'columns-left-down' ? -1 : 1;
    const dr = mode.endsWith('-down') ? 1 : 0;
    const visited = new Set<string>();
    for (const start of gridSeats(plan)) {
      if (visited.has(start)) continue;
      const cycle: string[] = [];
      let at = start;
      while (!visited.has(at)) {
        visited.add(at);
        cycle.push(at);
        const p = parseSeatKey(at)!;
        at = seatKey((p.row + dr) % rows, (p.column + dc + columns) % columns);
      }
      moveAlong(
        cycle.filter((k) => !fixed.has(k)),
        plan.seats,
        seats,
      );
    }
  }
  return { ...plan, seats, updatedAt: nowTimestamp() };
}

// ---- layout --------------------------------------------------------------------------------

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

export function resizeSeatingPlan(plan: SeatingPlan, rows: number, columns: number): SeatingPlan {
  const r = clamp(Math.round(Number.isFinite(rows) ? rows : 2), 2, 10);
  const c = clamp(Math.round(Number.isFinite(columns) ? columns : 2), 2, 12);
  const inside = (k: string) => {
    const p = parseSeatKey(k);
    return p !== null && p.row < r && p.column < c;
  };
  const disabledSeatKeys = plan.disabledSeatKeys.filter(inside);
  const seats: Record<string, string> = {};
  for (const [k, id] of Object.entries(plan.seats)) if (inside(k) && !disabledSeatKeys.includes(k)) seats[k] = id;
  const seated = new Set(Object.values(seats));
  return {
    ...plan,
    rows: r,
    columns: c,
    disabledSeatKeys,
    seats,
    lockedStudentIds: plan.lockedStudentIds.filter((id) => seated.has(id)),
    aisleAfter: plan.aisleAfter.filter((k) => k >= 1 && k <= c - 1),
    updatedAt: nowTimestamp(),
  };
}

export function setAisles(plan: SeatingPlan, values: readonly number[]): SeatingPlan {
  return { ...plan, aisleAfter: [...new Set(values)].sort((a, b) => a - b), updatedAt: nowTimestamp() };
}

export const LAYOUT_PRESETS: readonly [number, number][] = [
  [5, 6],
  [6, 8],
  [7, 8],
  [8, 10],
];

// ---- manual moves --------------------------------------------------------------------------

export function seatOf(plan: SeatingPlan, studentId: string): string | undefined {
  return Object.keys(plan.seats).find((k) => plan.seats[k] === studentId);
}

export const FIXED_SEAT_REFUSAL = '这是固定空座，请先取消固定空座';
export const LOCKED_SEAT_REFUSAL = '锁定座位不能移动，请先解锁';

export function placeStudent(plan: SeatingPlan, studentId: string, key: string): { plan: SeatingPlan } | { error: string } {
  if (plan.disabledSeatKeys.includes(key)) return { error: FIXED_SEAT_REFUSAL };
  const occupant = plan.seats[key];
  const locked = new Set(plan.lockedStudentIds);
  if (locked.has(studentId) || (occupant && locked.has(occupant))) return { error: LOCKED_SEAT_REFUSAL };
  const from = seatOf(plan, studentId);
  if (from === key) return { plan };
  const seats = { ...plan.seats, [key]: studentId };
  if (from) {
    if (occupant) seats[from] = occupant;
    else delete seats[from];
  }
  return { plan: { ...plan, seats, updatedAt: nowTimestamp() } };
}

export function unseatStudent(plan: SeatingPlan, studentId: string): SeatingPlan {
  const seats = { ...plan.seats };
  const at = seatOf(plan, studentId);
  if (!at || plan.lockedStudentIds.includes(studentId)) return plan;
  delete seats[at];
  return { ...plan, seats, updatedAt: nowTimestamp() };
}

// Locks do not change the plan's time.
export function toggleLock(plan: SeatingPlan, studentId: string): SeatingPlan {
  const locked = plan.lockedStudentIds.includes(studentId);
  if (!locked && !seatOf(plan, studentId)) return plan;
  return {
    ...plan,
    lockedStudentIds: locked ? plan.lockedStudentIds.filter((id) => id !== studentId) : [...plan.lockedStudentIds, studentId],
  };
}

export function toggleFixedSeat(plan: SeatingPlan, key: string): { plan: SeatingPlan; fixed: boolean } {
  if (plan.disabledSeatKeys.includes(key)) {
    return { plan: { ...plan, disabledSeatKeys: plan.disabledSeatKeys.filter((k) => k !== key), updatedAt: nowTimestamp() }, fixed: false };
  }
  const seats = { ...plan.seats };
  const occupant = seats[key];
  delete seats[key];
  return {
    plan: {
      ...plan,
      seats,
      disabledSeatKeys: [...plan.disabledSeatKeys, key],
      lockedStudentIds: plan.lockedStudentIds.filter((id) => id !== occupant),
      updatedAt: nowTimestamp(),
    },
    fixed: true,
  };
}

export function clearSeats(plan: SeatingPlan): SeatingPlan {
  return { ...plan, seats: {}, lockedStudentIds: [], updatedAt: nowTimestamp() };
}

// ---- forbidden deskmates -------------------------------------------------------------------

export function addForbiddenPair(pairs: readonly string[][], a: string, b: string): string[][] {
  if (!a || !b || a === b) return [...pairs];
  if (pairs.some((p) => (p[0] === a && p[1] === b) || (p[0] === b && p[1] === a))) return [...pairs];
  return [...pairs, [a, b]];
}

export function saveForbiddenPairs(plan: SeatingPlan, pairs: string[][]): SeatingPlan {
  return { ...plan, rules: { ...plan.rules, forbiddenPairs: pairs, avoidPairs: pairs.length > 0 }, updatedAt: nowTimestamp() };
}
