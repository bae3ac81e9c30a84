// Class memories: the album of moments, with photos and linked students.
import { newId, nowTimestamp, type ClassMemory, type HomeroomClass, type HomeroomStudent } from '../../documents/homeroom';

export const MEMORY_TYPES = ['班级活动', '课堂瞬间', '学生成长', '荣誉时刻', '老师手记', '温暖小事'] as const;

export interface MemoryPhoto {
  id: string;
  name: string;
  absolutePath: string;
  sizeBytes: number;
}

export interface Memory extends ClassMemory {
  title: string;
  date: string;
  type: string;
  content: string;
  photos: MemoryPhoto[];
  createdAt: string;
  updatedAt: string;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function sortMemories<T extends Partial<Memory>>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => {
    const da = text(a.date);
    const db = text(b.date);
    if (da !== db) return da < db ? 1 : -1;
    const ca = text(a.createdAt);
    const cb = text(b.createdAt);
    return ca === cb ? 0 : ca < cb ? 1 : -1;
  });
}

export function linkedStudentCount(list: readonly Partial<Memory>[]): number {
  return new Set(list.flatMap((m) => (Array.isArray(m.studentIds) ? m.studentIds : []))).size;
}

export function featuredMemory<T extends Partial<Memory>>(list: readonly T[]): T | undefined {
  return list.find((m) => m.featured === true) ?? sortMemories(list)[0];
}

export interface MemoryForm {
  title: string;
  date: string;
  type: string;
  content: string;
  studentIds: string[];
  photos: MemoryPhoto[];
  featured: boolean;
}

export function memoryFormReady(f: MemoryForm): boolean {
  return f.title.trim() !== '' && f.date !== '';
}

export function buildMemory(f: MemoryForm, roster: readonly HomeroomStudent[], editing?: Memory, id = editing?.id ?? newId('memory')): Memory {
  const now = nowTimestamp();
  const studentNames: Record<string, string> = {};
  for (const sid of f.studentIds) studentNames[sid] = roster.find((s) => s.id === sid)?.name ?? editing?.studentNames?.[sid] ?? '学生';
  return {
    ...(editing ?? {}),
    id,
    title: [...f.title.trim()].slice(0, 40).join(''),
    date: f.date,
    type: f.type,
    content: [...f.content.trim()].slice(0, 800).join(''),
    studentIds: [...f.studentIds],
    studentNames,
    tags: [],
    photos: [...f.photos],
    featured: f.featured,
    createdAt: editing?.createdAt ?? now,
    updatedAt: now,
  };
}

// The class with the memory stored (new first, edited in place); a featured one takes the star from the others.
export function storeMemory(room: HomeroomClass, memory: Memory): HomeroomClass {
  const exists = room.memories.some((m) => m.id === memory.id);
  let memories = exists ? room.memories.map((m) => (m.id === memory.id ? memory : m)) : [memory, ...room.memories];
  if (memory.featured) memories = memories.map((m) => (m.id !== memory.id && m.featured ? { ...m, featured: false } : m));
  return { ...room, memories };
}

export function longDate(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  return m ? `${Number(m[1])}年${Number(m[2])}月${Number(m[3])}日` : date;
}

export function monthGroups<T extends Partial<Memory>>(list: readonly T[]): { month: string; label: string; items: T[] }[] {
  const out: { month: string; label: string; items: T[] }[] = [];
  for (const m of sortMemories(list)) {
    const month = text(m.date).slice(0, 7);
    let g = out.find((x) => x.month === month);
    if (!g) {
      const [y, mo] = month.split('-');
      g = { month, label: y && mo ? `${Number(y)}年${Number(mo)}月` : month, items: [] };
      out.push(g);
    }
    g.items.push(m);
  }
  return out;
}

export function memoriesOf<T extends Partial<Memory>>(list: readonly T[], studentId: string): T[] {
  return sortMemories(list.filter((m) => Array.isArray(m.studentIds) && m.studentIds.includes(studentId)));
}
