import { describe, expect, it } from 'vitest';
import {
  checkName,
  clickSelection,
  noteCards,
  readRecent,
  recentTime,
  shownRecent,
  teachingRoot,
  touchRecent,
  type RecentEntry,
} from './teachingModel';

const file = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  absolutePath: `/w/教学/${id}.docx`,
  fileName: `${id}.docx`,
  extension: 'docx',
  status: 'active',
  isDirectory: false,
  ...extra,
});

describe('teaching root', () => {
  it('joins the workspace root with the separator of its own paths', () => {
    expect(teachingRoot('/home/t/Quorvane Work')).toBe('/home/t/Quorvane Work/教学');
    expect(teachingRoot('/home/t/w/')).toBe('/home/t/w/教学');
    expect(teachingRoot('D:\\Quorvane Work')).toBe('D:\\Quorvane Work\\教学');
  });
});

describe('names', () => {
  it.each([
    ['', 'folder', '请输入文件夹名称'],
    ['  ', 'rename', '请输入新名称'],
    ['第一单元?', 'folder', '名称不能包含 \\ / : * ? " < > |'],
    ['a|b', 'rename', '名称不能包含 \\ / : * ? " < > |'],
    ['课件 (1)', 'folder', null],
  ] as const)('%j as %s gives %s', (name, purpose, message) => {
    expect(checkName(name, purpose)).toBe(message);
  });
});

describe('recent files', () => {
  const now = new Date('2026-03-02T08:00:00.000Z');

  it('a file used again moves to the front; at most 12 are kept', () => {
    let list: RecentEntry[] = [];
    for (let i = 0; i < 14; i += 1) list = touchRecent(list, file(`f${i}`), now);
    expect(list).toHaveLength(12);
    expect(list[0]?.id).toBe('f13');
    list = touchRecent(list, file('f5'), now);
    expect(list.map((e) => e.id).slice(0, 3)).toEqual(['f5', 'f13', 'f12']);
    expect(list.filter((e) => e.id === 'f5')).toHaveLength(1);
    expect(list[0]).toEqual({ id: 'f5', fileName: 'f5.docx', absolutePath: '/w/教学/f5.docx', extension: 'docx', touchedAt: now.toISOString() });
  });

  it.each([null, '', 'not json', '{"id":"x"}', '[1,null,{"id":2}]'])('unreadable %j counts as empty', (text) => {
    expect(readRecent(text)).toEqual([]);
  });

  it('shows only active files of the listing, at most 8', () => {
    let list: RecentEntry[] = [];
    for (let i = 0; i < 12; i += 1) list = touchRecent(list, file(`f${i}`), now);
    const listing = [
      ...Array.from({ length: 12 }, (_, i) => file(`f${i}`)),
      file('f11', { status: 'missing' }),
    ].filter((r, i) => !(r.id === 'f11' && i === 11));
    const shown = shownRecent(list, listing);
    expect(shown.map((r) => r.id)).toEqual(['f10', 'f9', 'f8', 'f7', 'f6', 'f5', 'f4', 'f3']);
  });
});

describe('selection', () => {
  const shown = ['a', 'b', 'c', 'd', 'e'];
  it.each([
    ['plain click', { ids: ['a', 'b'], anchor: 'a' }, 'c', { ctrl: false, shift: false }, ['c']],
    ['ctrl adds', { ids: ['a'], anchor: 'a' }, 'c', { ctrl: true, shift: false }, ['a', 'c']],
    ['ctrl removes', { ids: ['a', 'c'], anchor: 'a' }, 'a', { ctrl: true, shift: false }, ['c']],
    ['ctrl never empties', { ids: ['a'], anchor: 'a' }, 'a', { ctrl: true, shift: false }, ['a']],
    ['shift range forward', { ids: ['b'], anchor: 'b' }, 'd', { ctrl: false, shift: true }, ['b', 'c', 'd']],
    ['shift range backward', { ids: ['d'], anchor: 'd' }, 'a', { ctrl: false, shift: true }, ['a', 'b', 'c', 'd']],
    ['shift without anchor', { ids: [], anchor: null }, 'c', { ctrl: false, shift: true }, ['c']],
  ])('%s', (_label, current, id, modifiers, ids) => {
    expect(clickSelection(current, id, modifiers, shown).ids).toEqual(ids);
  });
});

describe('class-note cards', () => {
  it('lists newest updated first, dating each by updatedAt else createdAt', () => {
    const cards = noteCards([
      { id: 'old', content: '八(1)班上到第三课时', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: null },
      { id: 'new', content: '八(2)班已上完', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-02-01T00:00:00.000Z' },
    ]);
    expect(cards.map((c) => [c.id, c.occurredAt])).toEqual([
      ['new', '2026-02-01T00:00:00.000Z'],
      ['old', '2026-01-01T00:00:00.000Z'],
    ]);
  });

  it('without annotations shows one empty new card', () => {
    const [card, ...rest] = noteCards([]);
    expect(rest).toEqual([]);
    expect(card).toMatchObject({ content: '', dirty: false, occurredAt: null });
    expect(card?.id).toBeUndefined();
  });
});

describe('recent time labels', () => {
  const now = new Date(2026, 2, 2, 15, 0);
  it.each([
    [new Date(2026, 2, 2, 9, 5).toISOString(), '今天 09:05'],
    [new Date(2026, 2, 1, 23, 59).toISOString(), '昨天 23:59'],
    [new Date(2026, 1, 27, 7, 30).toISOString(), '2月27日 07:30'],
    [null, '最近打开'],
    ['garbage', '最近打开'],
  ])('%s reads %s', (iso, label) => {
    expect(recentTime(iso, now)).toBe(label);
  });
});
