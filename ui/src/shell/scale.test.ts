import { describe, expect, it } from 'vitest';
import { normalizeUiScale, viewportFit } from './scale';

describe('the stored interface scale', () => {
  it.each<[unknown, number]>([
    [113, 115],
    [112, 110],
    [112.5, 115],
    [79, 80],
    [0, 80],
    [500, 120],
    [100, 100],
    ['95', 95],
    ['abc', 100],
    ['', 100],
    [null, 100],
    [undefined, 100],
    [true, 100],
    [NaN, 100],
    [Infinity, 100],
    [{ value: 90 }, 100],
  ])('%j applies %d', (stored, applied) => {
    expect(normalizeUiScale(stored)).toBe(applied);
  });
});

describe('the viewport fit', () => {
  it.each<[number, number, number]>([
    [1280, 720, 0.72],
    [1440, 1240, 1],
    [2560, 1600, 1],
    [1440, 1116, 0.9],
    [1296, 1300, 0.9],
    [1400, 1000, 0.806],
    [100, 100, 0.72],
  ])('%d × %d fits at %d', (w, h, fit) => {
    expect(viewportFit(w, h)).toBe(fit);
  });
});
