import { describe, expect, it } from 'vitest';
import { normalise } from '../../documents/grades';
import { examGroups, labelMatchesClass, matchedCount, preselect, rankButtonLabel, rankOverlay } from './examRanks';

const row = (studentName: string, scores: Record<string, number>) => ({
  studentName,
  bySubject: Object.fromEntries(Object.entries(scores).map(([k, score]) => [k, { status: 'scored', score }])),
});

const grades = normalise({
  exams: [
    {
      id: 'e-old',
      title: '期中考试',
      examDate: '2026-04-20',
      subjects: ['数学'],
      classes: [{ id: 'k1', classLabel: '七年级（1）班', rows: [row('甲', { 数学: 90 }), row('乙', { 数学: 95 })] }],
    },
    {
      id: 'e-new',
      title: '期末考试',
      examDate: '2026-06-30',
      subjects: ['语文', '数学'],
      classes: [
        { id: 'k2', classLabel: '七年级（2）班', rows: [row('丙', { 语文: 80, 数学: 80 })] },
        {
          id: 'k3',
          classLabel: '七年级 （1）班',
          rows: [row(' 甲 ', { 语文: 90, 数学: 90 }), row('乙', { 语文: 100, 数学: 80 }), row('丁', { 语文: 60, 数学: 60 })],
        },
      ],
    },
  ],
});

const room = { grade: '七年级', className: '（1）班' };

describe('exam ranks on seats', () => {
  it('groups exams by exam, newest first', () => {
    const groups = examGroups(grades);
    expect(groups.map((g) => g.title)).toEqual(['期末考试', '期中考试']);
    expect(groups[0]!.classes.map((c) => c.classLabel)).toEqual(['七年级（2）班', '七年级 （1）班']);
  });

  it.each<[string, boolean]>([
    ['七年级 （1）班', true],
    ['2026届七年级（1）班', true],
    ['（1）班', true],
    ['七年级（2）班', false],
    ['', false],
  ])('label %j matches this class: %s', (label, matches) => {
    expect(labelMatchesClass(label, room)).toBe(matches);
  });

  it('preselects the class matching this one, and keeps the overlay shown now', () => {
    const groups = examGroups(grades);
    expect(preselect(groups, room, null)).toEqual({ examId: 'e-new', classId: 'k3' });
    const shown = rankOverlay(groups[1]!.classes[0]!);
    expect(preselect(groups, room, shown)).toEqual({ examId: 'e-old', classId: 'k1' });
    expect(preselect([], room, null)).toBeNull();
  });

  it('ranks on the total with shared ranks for equal scores, by trimmed name', () => {
    const view = examGroups(grades)[0]!.classes[1]!;
    const overlay = rankOverlay(view);
    expect(overlay).toMatchObject({ examTitle: '期末考试', classLabel: '七年级 （1）班', metricLabel: '总分' });
    expect(overlay.ranksByName).toEqual({ 甲: 1, 乙: 1, 丁: 3 });
    expect(matchedCount(overlay, { students: [{ id: '1', name: '甲' }, { id: '2', name: '戊' }] })).toBe(1);
    expect(rankOverlay(examGroups(grades)[1]!.classes[0]!).metricLabel).toBe('数学');
  });

  it.each<[string, string]>([
    ['期末考试', '期末考试排名'],
    ['一二三四五六七八九十', '一二三四五六七八九十排名'],
    ['一二三四五六七八九十一', '一二三四五六七八九…排名'],
  ])('button label of %j', (title, label) => {
    expect(rankButtonLabel(title)).toBe(label);
  });
});
