import { describe, expect, it } from 'vitest';
import { createClass, type HomeroomStudent } from '../../documents/homeroom';
import { buildMemory, featuredMemory, linkedStudentCount, longDate, memoriesOf, monthGroups, sortMemories, storeMemory, type Memory, type MemoryForm } from './memories';

const roster: HomeroomStudent[] = [{ id: 'a', name: '甲' }, { id: 'b', name: '乙' }];
const form: MemoryForm = { title: ' 接力赛 ', date: '2026-10-12', type: '班级活动', content: ' 我们赢了 ', studentIds: ['a', 'x'], photos: [], featured: false };

function mem(id: string, date: string, createdAt: string, patch: Partial<Memory> = {}): Memory {
  return { ...buildMemory({ ...form, date }, roster, undefined, id), createdAt, ...patch };
}

describe('class memories', () => {
  it('a memory trims its texts, empties its tags and keeps names of the linked students', () => {
    const m = buildMemory({ ...form, title: `  ${'长'.repeat(50)} ` }, roster);
    expect(m.id).toMatch(/^memory-/);
    expect(m.title).toHaveLength(40);
    expect(m).toMatchObject({ content: '我们赢了', tags: [], studentNames: { a: '甲', x: '学生' } });
  });

  it('featuring a memory takes the star from the one featured before', () => {
    let room = createClass();
    room = storeMemory(room, mem('m1', '2026-10-01', '1', { featured: true }));
    room = storeMemory(room, mem('m2', '2026-10-02', '2', { featured: true }));
    expect(room.memories.map((m) => [m.id, m.featured])).toEqual([
      ['m2', true],
      ['m1', false],
    ]);
    room = storeMemory(room, { ...(room.memories[1] as Memory), title: '改' });
    expect(room.memories.map((m) => m.id)).toEqual(['m2', 'm1']);
  });

  it('orders by date then creation, groups by month and counts linked students', () => {
    const list = [mem('a', '2026-09-30', '5'), mem('b', '2026-10-01', '1'), mem('c', '2026-10-01', '3', { studentIds: ['b'] })];
    expect(sortMemories(list).map((m) => m.id)).toEqual(['c', 'b', 'a']);
    expect(monthGroups(list).map((g) => [g.label, g.items.length])).toEqual([
      ['2026年10月', 2],
      ['2026年9月', 1],
    ]);
    expect(linkedStudentCount(list)).toBe(3);
    expect(featuredMemory(list)?.id).toBe('c');
    expect(memoriesOf(list, 'b').map((m) => m.id)).toEqual(['c']);
    expect(longDate('2026-03-05')).toBe('2026年3月5日');
  });
});
