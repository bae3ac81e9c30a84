import { describe, expect, it } from 'vitest';
import { createClass, createSeatingPlan, type HomeroomClass, type HomeroomStudent, type SeatingPlan } from '../../documents/homeroom';
import {
  FIXED_SEAT_REFUSAL,
  LOCKED_SEAT_REFUSAL,
  alternateGenders,
  autoArrangeSeats,
  countUnresolvedPairs,
  deskmateSeat,
  placeStudent,
  resizeSeatingPlan,
  rotateSeats,
  shuffle,
  toggleFixedSeat,
  toggleLock,
  type RotateMode,
} from './seating';
import { a4Placement } from './render';

// A small deterministic generator, so that the random steps can be replayed.
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function student(id: string, extra: Partial<HomeroomStudent> = {}): HomeroomStudent {
  return { id, name: id, gender: 'unknown', studentNumber: '', note: '', tags: [], ...extra };
}

function planOf(rows: number, columns: number, patch: Partial<SeatingPlan> = {}, rules: Partial<SeatingPlan['rules']> = {}): SeatingPlan {
  const p = createSeatingPlan();
  return {
    ...p,
    rows,
    columns,
    aisleAfter: [],
    ...patch,
    rules: { alternateGender: false, tallToBack: false, visionToFront: false, keepLocked: true, avoidPairs: false, forbiddenPairs: [], ...rules },
  };
}

function roomOf(students: HomeroomStudent[]): HomeroomClass {
  return { ...createClass(), students };
}

const rowOf = (key: string) => Number(key.split('-')[0]);

describe('deskmates', () => {
  it.each<[string, number[], [number, number | null][]]>([
    ['aisle after the fourth column', [4], [[0, 1], [1, 0], [2, 3], [3, 2], [4, 5], [5, 4], [6, 7], [7, 6]]],
    ['aisle after the third column', [3], [[0, 1], [1, 0], [2, null], [3, 4], [4, 3], [5, 6], [6, 5], [7, null]]],
    ['no aisle', [], [[0, 1], [6, 7], [7, 6]]],
  ])('%s', (_name, aisleAfter, pairs) => {
    for (const [c, partner] of pairs) {
      expect(deskmateSeat({ columns: 8, aisleAfter }, `2-${c}`)).toBe(partner === null ? null : `2-${partner}`);
    }
  });
});

describe('random helpers', () => {
  it('a shuffle driven by zeros rotates as Fisher–Yates does, on a copy', () => {
    const items = ['a', 'b', 'c'];
    expect(shuffle(items, () => 0)).toEqual(['b', 'c', 'a']);
    expect(items).toEqual(['a', 'b', 'c']);
  });

  it.each<[string, string[], string[]]>([
    ['more males start with a male', ['m1', 'm2', 'f1'], ['m1', 'f1', 'm2']],
    ['more females start with a female', ['m1', 'f1', 'f2', 'f3'], ['f1', 'm1', 'f2', 'f3']],
    ['unknown genders follow at the end', ['u1', 'f1', 'm1'], ['m1', 'f1', 'u1']],
  ])('alternating genders: %s', (_name, ids, expected) => {
    const students = ids.map((id) => student(id, { gender: id.startsWith('m') ? 'male' : id.startsWith('f') ? 'female' : 'x' }));
    expect(alternateGenders(students).map((s) => s.id)).toEqual(expected);
  });
});

describe('automatic arrangement', () => {
  it('five students in a 6 × 8 grid with tall-to-back fill the front row only', () => {
    const students = [150, 160, 170, 180, 190].map((h, i) => student(`s${i}`, { height: h }));
    const { plan } = autoArrangeSeats(roomOf(students), planOf(6, 8, {}, { tallToBack: true }), seeded(1));
    const keys = Object.keys(plan.seats);
    expect(keys).toHaveLength(5);
    expect(keys.every((k) => rowOf(k) === 0)).toBe(true);
  });

  it('tall students fill the back rows', () => {
    const students = [150, 190, 160, 185, 170, 175].map((h, i) => student(`s${i}`, { height: h }));
    for (const seed of [1, 2, 3]) {
      const { plan } = autoArrangeSeats(roomOf(students), planOf(3, 2, {}, { tallToBack: true }), seeded(seed));
      const heightAt = (row: number) =>
        Object.entries(plan.seats)
          .filter(([k]) => rowOf(k) === row)
          .map(([, id]) => students.find((s) => s.id === id)!.height)
          .sort();
      expect(heightAt(2)).toEqual([185, 190]);
      expect(heightAt(1)).toEqual([170, 175]);
      expect(heightAt(0)).toEqual([150, 160]);
    }
  });

  it('a locked student keeps the seat with keepLocked on and takes part with it off', () => {
    const students = [student('a'), student('b')];
    const locked = planOf(2, 2, { seats: { '1-1': 'a' }, lockedStudentIds: ['a'] });
    for (const seed of [1, 2, 3, 4]) {
      const { plan } = autoArrangeSeats(roomOf(students), locked, seeded(seed));
      expect(plan.seats['1-1']).toBe('a');
      expect(Object.values(plan.seats).sort()).toEqual(['a', 'b']);
    }
    const free = { ...locked, rules: { ...locked.rules, keepLocked: false } };
    const { plan } = autoArrangeSeats(roomOf([student('a')]), free, seeded(1));
    expect(plan.seats).toEqual({ '0-0': 'a' });
  });

  it('fixed empty seats stay empty and students beyond the free seats stay unseated', () => {
    const students = ['a', 'b', 'c', 'd', 'e'].map((id) => student(id));
    const { plan } = autoArrangeSeats(roomOf(students), planOf(2, 2, { disabledSeatKeys: ['0-1'] }), seeded(5));
    expect(plan.seats['0-1']).toBeUndefined();
    expect(Object.keys(plan.seats).sort()).toEqual(['0-0', '1-0', '1-1']);
    expect(new Set(Object.values(plan.seats)).size).toBe(3);
  });

  it('a short-sighted student moves to the front row even when tall', () => {
    const students = [150, 160, 170, 180, 190, 200].map((h, i) => student(`s${i}`, { height: h, tags: i === 5 ? ['近视'] : [] }));
    const { plan } = autoArrangeSeats(roomOf(students), planOf(3, 2, {}, { tallToBack: true, visionToFront: true }), seeded(9));
    const at = Object.keys(plan.seats).find((k) => plan.seats[k] === 's5')!;
    expect(rowOf(at)).toBe(0);
  });

  it('alternating genders seat male and female in turn along the row', () => {
    const students = ['m1', 'm2', 'f1', 'f2'].map((id) => student(id, { gender: id[0] === 'm' ? 'male' : 'female' }));
    const { plan } = autoArrangeSeats(roomOf(students), planOf(2, 4, {}, { alternateGender: true }), seeded(3));
    const genders = ['0-0', '0-1', '0-2', '0-3'].map((k) => plan.seats[k]![0]);
    expect(genders).toEqual(['m', 'f', 'm', 'f']);
  });

  it('forbidden deskmates are separated when a free candidate exists', () => {
    const rules = { avoidPairs: true, forbiddenPairs: [['a', 'b']] };
    for (const seed of [1, 2, 3, 4, 5]) {
      const result = autoArrangeSeats(roomOf([student('a'), student('b')]), planOf(2, 2, {}, rules), seeded(seed));
      expect(result.unresolvedForbiddenPairs).toBe(0);
      expect(countUnresolvedPairs(result.plan)).toBe(0);
      expect(Object.keys(result.plan.seats)).toHaveLength(2);
    }
  });

  it('a pair that cannot be separated is counted', () => {
    const rules = { avoidPairs: true, forbiddenPairs: [['a', 'b'], ['a', 'c'], ['a', 'd']] };
    const students = ['a', 'b', 'c', 'd'].map((id) => student(id));
    const result = autoArrangeSeats(roomOf(students), planOf(2, 2, {}, rules), seeded(7));
    expect(result.unresolvedForbiddenPairs).toBe(1);
  });

  it('forbidden pairs count for nothing while avoidPairs is off', () => {
    const plan = planOf(2, 2, { seats: { '0-0': 'a', '0-1': 'b' } }, { forbiddenPairs: [['a', 'b']] });
    expect(countUnresolvedPairs(plan)).toBe(0);
    expect(countUnresolvedPairs({ ...plan, rules: { ...plan.rules, avoidPairs: true } })).toBe(1);
  });
});

describe('rotation', () => {
  it.each<[RotateMode, Record<string, string>, string[], Record<string, string>]>([
    ['columns-left', { '0-0': 'a', '0-1': 'b' }, [], { '0-2': 'a', '0-0': 'b' }],
    ['columns-left', { '0-0': 'a', '0-1': 'b', '0-2': 'c' }, ['b'], { '0-2': 'a', '0-1': 'b', '0-0': 'c' }],
    ['columns-right', { '0-2': 'c', '1-0': 'd' }, [], { '0-0': 'c', '1-1': 'd' }],
    ['columns-right-down', { '0-0': 'a', '1-2': 'f' }, [], { '1-1': 'a', '0-0': 'f' }],
    ['columns-left-down', { '1-0': 'd' }, [], { '0-2': 'd' }],
    // Down column 0, up column 1, down column 2, back to the start.
    ['snake-forward', { '0-0': 'a', '1-0': 'b', '1-1': 'c', '1-2': 'z' }, [], { '1-0': 'a', '1-1': 'b', '0-1': 'c', '0-0': 'z' }],
  ])('%s moves %j', (mode, seats, lockedStudentIds, expected) => {
    expect(rotateSeats(planOf(2, 3, { seats, lockedStudentIds }), mode).seats).toEqual(expected);
  });

  it('fixed empty seats are left out of the path', () => {
    const plan = planOf(2, 3, { seats: { '0-0': 'a' }, disabledSeatKeys: ['0-2'] });
    expect(rotateSeats(plan, 'columns-left').seats).toEqual({ '0-1': 'a' });
  });
});

describe('layout and manual moves', () => {
  it('shrinking from 6 × 8 to 5 × 6 unseats row 5 and columns 6 and 7 with their locks, and drops the aisle 6', () => {
    const plan = planOf(6, 8, {
      aisleAfter: [4, 6],
      seats: { '5-0': 'a', '0-6': 'b', '0-7': 'c', '4-5': 'd' },
      lockedStudentIds: ['a', 'd'],
      disabledSeatKeys: ['5-5', '1-1'],
    });
    const next = resizeSeatingPlan(plan, 5, 6);
    expect(next).toMatchObject({ rows: 5, columns: 6, seats: { '4-5': 'd' }, lockedStudentIds: ['d'], aisleAfter: [4], disabledSeatKeys: ['1-1'] });
  });

  it.each<[number, number, number, number]>([
    [1, 20, 2, 12],
    [10.6, 1.4, 10, 2],
    [7.5, 8.4, 8, 8],
  ])('resize %d × %d clamps to %d × %d', (rows, columns, r, c) => {
    expect(resizeSeatingPlan(planOf(6, 8), rows, columns)).toMatchObject({ rows: r, columns: c });
  });

  const base = () => planOf(2, 2, { seats: { '0-0': 'a', '0-1': 'b' }, lockedStudentIds: [], disabledSeatKeys: ['1-1'] });

  it.each<[string, string, string, Partial<SeatingPlan>, Record<string, string> | string]>([
    ['a seated student onto an occupied seat swaps the two', 'a', '0-1', {}, { '0-0': 'b', '0-1': 'a' }],
    ['an unseated student onto an occupied seat unseats its occupant', 'c', '0-1', {}, { '0-0': 'a', '0-1': 'c' }],
    ['a seated student onto an empty seat leaves the old seat empty', 'a', '1-0', {}, { '0-1': 'b', '1-0': 'a' }],
    ['a fixed empty seat refuses', 'a', '1-1', {}, FIXED_SEAT_REFUSAL],
    ['a locked occupant refuses', 'a', '0-1', { lockedStudentIds: ['b'] }, LOCKED_SEAT_REFUSAL],
    ['a locked student refuses', 'a', '1-0', { lockedStudentIds: ['a'] }, LOCKED_SEAT_REFUSAL],
  ])('%s', (_name, who, key, patch, expected) => {
    const result = placeStudent({ ...base(), ...patch }, who, key);
    if (typeof expected === 'string') expect(result).toEqual({ error: expected });
    else expect('plan' in result && result.plan.seats).toEqual(expected);
  });

  it('making a seat fixed empties it and drops the lock; freeing it again keeps it empty', () => {
    const plan = { ...base(), lockedStudentIds: ['a'] };
    const fixed = toggleFixedSeat(plan, '0-0');
    expect(fixed.fixed).toBe(true);
    expect(fixed.plan.seats).toEqual({ '0-1': 'b' });
    expect(fixed.plan.lockedStudentIds).toEqual([]);
    const freed = toggleFixedSeat(fixed.plan, '0-0');
    expect(freed.fixed).toBe(false);
    expect(freed.plan.disabledSeatKeys).toEqual(['1-1']);
  });

  it('locks only seated students and keeps the plan time', () => {
    const plan = base();
    const lockedPlan = toggleLock(plan, 'a');
    expect(lockedPlan.lockedStudentIds).toEqual(['a']);
    expect(lockedPlan.updatedAt).toBe(plan.updatedAt);
    expect(toggleLock(lockedPlan, 'a').lockedStudentIds).toEqual([]);
    expect(toggleLock(plan, 'nobody').lockedStudentIds).toEqual([]);
  });
});

describe('A4 placement', () => {
  it.each<[number, number, 'landscape' | 'portrait', number, number]>([
    [2810, 1940, 'landscape', 281, 194],
    [1000, 1000, 'landscape', 194, 194],
    [500, 2810, 'portrait', 50, 281],
  ])('an image of %d × %d', (w, h, orientation, width, height) => {
    const at = a4Placement(w, h);
    expect(at.orientation).toBe(orientation);
    expect([at.x, at.y]).toEqual([8, 8]);
    expect(at.width).toBeCloseTo(width, 6);
    expect(at.height).toBeCloseTo(height, 6);
  });
});
