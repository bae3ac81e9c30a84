// Exam ranks on seats: the exams of the grades area, which of their classes is this
// class, and the rank of each student name.
import { allClassViews, type GradeClassView, type GradesDocument } from '../../documents/grades';
import { defaultMetric, metricLabel, rankRows } from '../../documents/gradesStats';
import type { HomeroomClass } from '../../documents/homeroom';

export interface RankOverlay {
  examId: string;
  classId: string;
  examTitle: string;
  classLabel: string;
  metricLabel: string;
  ranksByName: Record<string, number>;
}

export interface ExamGroup {
  examId: string;
  title: string;
  examDate: string;
  classes: GradeClassView[];
}

const collator = new Intl.Collator('zh-CN');

// One group per exam with classes, newest exam date first, then by title.
export function examGroups(doc: GradesDocument): ExamGroup[] {
  const groups = new Map<string, ExamGroup>();
  for (const v of allClassViews(doc.exams)) {
    let g = groups.get(v.examId);
    if (!g) {
      g = { examId: v.examId, title: v.title, examDate: v.examDate, classes: [] };
      groups.set(v.examId, g);
    }
    g.classes.push(v);
  }
  return [...groups.values()].sort((a, b) =>
    a.examDate === b.examDate ? collator.compare(a.title, b.title) : a.examDate < b.examDate ? 1 : -1,
  );
}

const squeeze = (s: string) => s.replace(/\s+/g, '');

export function labelMatchesClass(label: string, room: Pick<HomeroomClass, 'grade' | 'className'>): boolean {
  const a = squeeze(label);
  const b = squeeze(`${room.grade}${room.className}`);
  if (a === '' || b === '') return a === b;
  return a === b || a.includes(b) || b.includes(a);
}

// The exam and class to preselect: the overlay shown now, else the first exam holding
// this class, else the first exam; the class likewise.
export function preselect(
  groups: readonly ExamGroup[],
  room: Pick<HomeroomClass, 'grade' | 'className'>,
  current: RankOverlay | null,
): { examId: string; classId: string } | null {
  if (groups.length === 0) return null;
  const pickClass = (g: ExamGroup) => (g.classes.find((c) => labelMatchesClass(c.classLabel, room)) ?? g.classes[0]!).classId;
  if (current) {
    const g = groups.find((x) => x.examId === current.examId);
    if (g) {
      const c = g.classes.find((x) => x.classId === current.classId);
      return { examId: g.examId, classId: c ? c.classId : pickClass(g) };
    }
  }
  const g = groups.find((x) => x.classes.some((c) => labelMatchesClass(c.classLabel, room))) ?? groups[0]!;
  return { examId: g.examId, classId: pickClass(g) };
}

// The class's competition ranks on its default metric, by trimmed student name (first rank found).
export function rankOverlay(view: GradeClassView): RankOverlay {
  const metric = defaultMetric(view);
  const ranksByName: Record<string, number> = {};
  for (const entry of rankRows(view, metric)) {
    const name = entry.name.trim();
    if (name && ranksByName[name] === undefined) ranksByName[name] = entry.rank;
  }
  return {
    examId: view.examId,
    classId: view.classId,
    examTitle: view.title,
    classLabel: view.classLabel,
    metricLabel: metricLabel(metric),
    ranksByName,
  };
}

export function matchedCount(overlay: RankOverlay, room: Pick<HomeroomClass, 'students'>): number {
  return room.students.filter((s) => overlay.ranksByName[String(s.name ?? '').trim()] !== undefined).length;
}

export function rankButtonLabel(title: string): string {
  const chars = [...title];
  return `${chars.length > 10 ? `${chars.slice(0, 9).join('')}…` : title}排名`;
}
