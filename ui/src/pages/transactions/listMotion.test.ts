import { describe, expect, it } from 'vitest';
import { planListMotion, type Box } from './listMotion';

const state = (entries: [string, number][]) => ({
  keys: entries.map(([k]) => k),
  boxes: new Map<string, Box>(entries.map(([k, top]) => [k, { left: 0, top }])),
});

describe('animated list', () => {
  it('fades in a new key and slides the children it pushed down', () => {
    const before = state([['a', 0], ['b', 50]]);
    const after = state([['c', 0], ['a', 50], ['b', 100.3]]);
    expect(planListMotion(before, after, false)).toEqual([
      { key: 'c', kind: 'enter' },
      { key: 'a', kind: 'move', dx: 0, dy: -50 },
      { key: 'b', kind: 'move', dx: 0, dy: -50.3 },
    ]);
  });

  it.each([
    ['the first fill of an empty list', state([]), state([['a', 0]]), false],
    ['the same keys', state([['a', 0]]), state([['a', 40]]), false],
    ['reduced motion', state([['a', 0]]), state([['b', 0], ['a', 50]]), true],
  ])('plays nothing for %s', (_name, before, after, reduced) => {
    expect(planListMotion(before, after, reduced)).toEqual([]);
  });

  it('leaves a child that moved by half a pixel or less', () => {
    expect(planListMotion(state([['a', 0], ['b', 50]]), state([['b', 50.4]]), false)).toEqual([]);
  });
});
