import { describe, expect, it } from 'vitest';
import { columnLayout, lineRuns, rankAxis, sparklineShape, titleLines, trendLayout, valueAxis } from './chartGeometry';

const entries = (values: Array<number | null>) => values.map((value, i) => ({ label: `第${i + 1}次`, value }));

describe('sparkline', () => {
  it.each<[Array<number | null>]>([[[]], [[80]], [[80, null]]])('fewer than two values %j give a flat line at mid-height', (values) => {
    expect(sparklineShape(values, 80, 28)).toEqual({ kind: 'flat', from: { x: 8, y: 14 }, to: { x: 72, y: 14 } });
  });

  it('scales the values into the box with an inset of 3, higher values higher', () => {
    const shape = sparklineShape([60, 90, 75], 72, 28);
    expect(shape).toEqual({
      kind: 'line',
      points: [{ x: 3, y: 25 }, { x: 36, y: 3 }, { x: 69, y: 14 }],
      last: { x: 69, y: 14 },
    });
    // Equal values keep a range of 1: the line lies on the bottom inset.
    const flat = sparklineShape([70, 70], 72, 28);
    expect(flat.kind === 'line' && flat.points.map((p) => p.y)).toEqual([25, 25]);
  });
});

describe('trend chart', () => {
  it('draws the last six of eight entries and says so', () => {
    const l = trendLayout(entries([1, 2, 3, 4, 5, 6, 7, 8]), { fullScore: 100 });
    expect(l.entries.map((e) => e.value)).toEqual([3, 4, 5, 6, 7, 8]);
    expect(l.hintText).toBe('仅最近 6 场（共 8）');
    expect(l.width).toBe(568);
  });

  it.each<[string, Parameters<typeof trendLayout>[1], string | null]>([
    ['no hint without one and without cuts', {}, null],
    ['a given hint names the limit', { hint: '名次', mode: 'rank' }, '名次 · 最多 6 场'],
  ])('%s', (_name, options, hint) => {
    expect(trendLayout(entries([1, 2]), options).hintText).toBe(hint);
  });

  it('one entry draws one point in a chart at least 480 wide, with the margins of the label size', () => {
    const l = trendLayout(entries([88]), { fullScore: 100, labelSize: 8 });
    expect([l.width, l.bottom, l.tickSize, l.xs.length]).toEqual([480, 30, 10, 1]);
    expect(trendLayout(entries([88]), { labelSize: 40 }).labelSize).toBe(14);
    expect(trendLayout(entries([88]), { labelSize: 1 }).tickSize).toBe(7);
  });

  it.each<[number, number[]]>([
    [106, [0, 20, 40, 60, 80, 100]],
    [50, [0, 10, 20, 30, 40, 50]],
    [159, [0, 50, 100, 150]],
    [318, [0, 100, 200, 300]],
  ])('a value axis topping %j', (top, ticks) => {
    expect(valueAxis(top).ticks).toEqual(ticks);
  });

  it('tops the value axis at 1.06 × the largest of full score, values and averages', () => {
    const l = trendLayout([{ label: 'a', value: 90, average: 130 }], { fullScore: 100 });
    expect(l.ticks[l.ticks.length - 1]).toBe(100);
    expect(l.y(0)).toBeGreaterThan(l.y(138));
    expect(l.y(138)).toBeCloseTo(l.top);
  });

  it.each<[number, number[]]>([
    [12, [1, 6, 11, 12]],
    [1, [1]],
    [10, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    [45, [1, 11, 21, 31, 41, 45]],
    [61, [1, 21, 41, 61]],
  ])('a rank axis down to %j', (bottom, ticks) => {
    expect(rankAxis(bottom)).toEqual(ticks);
  });

  it('ranks run from 1 at the top', () => {
    const l = trendLayout(entries([1, 12]), { mode: 'rank', fullScore: 12, height: 110 });
    expect(l.ticks).toEqual([1, 6, 11, 12]);
    expect(l.y(1)).toBe(l.top);
    expect(l.y(12)).toBe(110 - l.bottom);
  });

  it('a missing value breaks the line', () => {
    expect(lineRuns([1, 2, null, 4, undefined, 6, 7])).toEqual([[0, 1], [3], [5, 6]]);
  });

  it.each<[string, [string, string]]>([
    ['', ['—', '']],
    ['期中考试', ['期中考试', '']],
    ['一二三四五六七八九十甲乙丙丁戊己庚辛壬癸', ['一二三四五六七八九十', '甲乙丙丁戊己庚辛壬癸']],
    ['一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子', ['一二三四五六七八九十', '甲乙丙丁戊己庚辛壬…']],
  ])('title lines of %j', (title, lines) => {
    expect(titleLines(title)).toEqual(lines);
  });
});

describe('column chart', () => {
  it('rounds the axis up to a multiple of 5 with six grid lines', () => {
    const l = columnLayout(['a', 'b'], [{ name: 's', color: '#000', counts: [7, 0] }]);
    expect(l.yTop).toBe(10);
    expect(l.grid).toEqual([0, 2, 4, 6, 8, 10]);
    expect(columnLayout(['a'], [{ name: 's', color: '#000', counts: [0] }]).yTop).toBe(5);
  });

  it('sizes the bars by the bands and series', () => {
    const one = columnLayout(['0-60分', '60-70分', '70-80分', '80-90分', '90-100分'], [{ name: 's', color: '#000', counts: [1, 2, 3, 4, 5] }], 260);
    // Group width 504 / 5 = 100.8: min(36, 84.8 - 4) = 36.
    expect(one.groups[0]!.bars[0]!.width).toBe(36);
    expect(one.groups[4]!.bars[0]).toMatchObject({ height: 260 - 40 - 28, y: 28 });
    const two = columnLayout(Array.from({ length: 12 }, (_, i) => `${i}`), [
      { name: 'a', color: '#000', counts: [] },
      { name: 'b', color: '#111', counts: [] },
    ]);
    // Group width 42: (42 - 16) / 2 - 4 = 9, with 4 between the two series.
    const [a, b] = two.groups[0]!.bars;
    expect(a!.width).toBe(9);
    expect(b!.x - a!.x).toBe(13);
  });
});
