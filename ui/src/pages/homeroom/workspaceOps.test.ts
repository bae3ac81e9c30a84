import { afterEach, describe, expect, it, vi } from 'vitest';
import { createClass, normalizeHomeroomDocument, type HomeroomDocument } from '../../documents/homeroom';
import {
  AUTO_SAVE_DELAY_MS,
  AutoSaver,
  addClass,
  archiveClass,
  classFormReady,
  deleteClass,
  failureMessage,
  mergePageOrder,
  movePage,
  readPageOrder,
  restoreClass,
  saveStatusText,
  workspaceRoom,
  type SaveStatus,
} from './workspaceOps';
import { CommandError } from '../../shell/bridge';

const DEFAULT = ['overview', 'students', 'seating', 'schedule', 'tools', 'events', 'memories'];

describe('the page order of the sub-navigation', () => {
  it.each<[string, unknown, string[]]>([
    ['an unknown id is dropped and the missing memories page follows', ['tools', 'nope', 'overview', 'students', 'seating', 'schedule', 'events'], ['tools', 'overview', 'students', 'seating', 'schedule', 'events', 'memories']],
    ['repeats and non-texts are dropped', ['events', 'events', 3, null], ['events', 'overview', 'students', 'seating', 'schedule', 'tools', 'memories']],
    ['not a list gives the default', { overview: 1 }, DEFAULT],
  ])('%s', (_name, stored, expected) => {
    expect(mergePageOrder(stored)).toEqual(expected);
  });

  it.each<[string | null, string[]]>([
    [null, DEFAULT],
    ['{broken', DEFAULT],
    ['["memories"]', ['memories', ...DEFAULT.filter((id) => id !== 'memories')]],
  ])('the stored text %j', (text, expected) => {
    expect(readPageOrder(text)).toEqual(expected);
  });

  it.each<[string, string, string[]]>([
    ['overview', 'seating', ['students', 'seating', 'overview', 'schedule', 'tools', 'events', 'memories']],
    ['memories', 'overview', ['memories', 'overview', 'students', 'seating', 'schedule', 'tools', 'events']],
    ['tools', 'tools', DEFAULT],
  ])('dragging %s onto %s', (dragged, target, expected) => {
    expect(movePage(DEFAULT, dragged, target)).toEqual(expected);
  });
});

describe('action failure texts', () => {
  it.each<[string, unknown, string]>([
    ['a command error loses its code', new CommandError({ code: 'FILE_TOO_LARGE', message: '文件超过 80 MB。', retryable: false }), '文件超过 80 MB。'],
    ['a plain error keeps its text', new Error('网络中断'), '网络中断'],
    ['an error without a message', new Error(''), '请重试'],
    ['a code with nothing after it', 'IO_ERROR:   ', '请重试'],
    ['not an error at all', 42, '请重试'],
  ])('%s', (_name, failure, expected) => {
    expect(failureMessage(failure)).toBe(expected);
  });
});

describe('the automatic save', () => {
  afterEach(() => vi.useRealTimers());

  it('two changes within the delay give one save of the later value, and the status runs saving → saved', async () => {
    vi.useFakeTimers();
    const saved: number[] = [];
    const statuses: SaveStatus[] = [];
    const saver = new AutoSaver<number>(
      async (v) => {
        saved.push(v);
      },
      (s) => statuses.push(s),
    );
    saver.changed(1);
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS - 100);
    saver.changed(2);
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS - 1);
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toEqual([2]);
    expect(statuses).toEqual(['saving', 'saved']);
  });

  it('a failed save reports the error and a retry saves the held value at once', async () => {
    vi.useFakeTimers();
    let fail = true;
    const seen: [SaveStatus, unknown][] = [];
    const saver = new AutoSaver<string>(
      async () => {
        if (fail) throw new Error('磁盘已满');
      },
      (s, e) => seen.push([s, e]),
    );
    saver.changed('a');
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS);
    expect(seen.at(-1)?.[0]).toBe('error');
    expect(saveStatusText('error', null, failureMessage(seen.at(-1)?.[1]))).toBe('保存失败：磁盘已满');
    fail = false;
    await saver.now();
    expect(seen.at(-1)?.[0]).toBe('saved');
  });

  it.each<[SaveStatus, Date | null, string]>([
    ['idle', null, '尚未保存'],
    ['saving', null, '正在保存…'],
    ['saved', new Date(2026, 2, 1, 8, 5), '已保存，08:05'],
  ])('status %s reads as its text', (status, at, expected) => {
    expect(saveStatusText(status, at, '')).toBe(expected);
  });
});

function docOf(...classes: { id: string; archivedAt?: string | null }[]): HomeroomDocument {
  return normalizeHomeroomDocument({ schemaVersion: 1, activeClassId: classes[0]?.id ?? '', classes });
}

describe('class management', () => {
  const form = { schoolYear: '2026—2027学年', semester: '第二学期', grade: ' 七年级 ', className: '（3）班', teacherName: '王老师' };

  it('a new class takes the form, trims the grade, becomes active and starts a document when none is held', () => {
    const doc = addClass(null, form);
    expect(doc.classes).toHaveLength(1);
    expect(doc.classes[0]).toMatchObject({ grade: '七年级', semester: '第二学期', teacherName: '王老师', archivedAt: null, resourcesFolderReady: false });
    expect(doc.activeClassId).toBe(doc.classes[0]!.id);
    expect(doc.classes[0]!.seatingPlans).toHaveLength(1);
  });

  it.each<[string, Partial<typeof form>, boolean]>([
    ['a full form', {}, true],
    ['a blank grade', { grade: '  ' }, false],
    ['a blank class name', { className: '' }, false],
    ['a blank school year', { schoolYear: ' ' }, false],
    ['a blank teacher name is allowed', { teacherName: '' }, true],
  ])('form check: %s', (_name, patch, ready) => {
    expect(classFormReady({ ...form, ...patch })).toBe(ready);
  });

  it('archiving the only open class is refused', () => {
    expect(archiveClass(docOf({ id: 'a' }, { id: 'b', archivedAt: '2026-01-01T00:00:00.000Z' }), 'a')).toBeNull();
  });

  it('archiving the active class activates the first remaining open class', () => {
    const next = archiveClass(docOf({ id: 'a' }, { id: 'b' }, { id: 'c' }), 'a')!;
    expect(next.classes[0]!.archivedAt).toEqual(expect.any(String));
    expect(next.activeClassId).toBe('b');
    expect(workspaceRoom(next)?.id).toBe('b');
  });

  it('restoring clears the archive time and makes the class active', () => {
    const next = restoreClass(docOf({ id: 'a' }, { id: 'b', archivedAt: '2026-01-01T00:00:00.000Z' }), 'b');
    expect(next.classes[1]!.archivedAt).toBeNull();
    expect(next.activeClassId).toBe('b');
  });

  it('deleting the active class activates the first open class; the last class is never deleted', () => {
    const doc = { ...docOf({ id: 'a', archivedAt: '2026-01-01T00:00:00.000Z' }, { id: 'b' }, { id: 'c' }), activeClassId: 'a' };
    expect(deleteClass(doc, 'a')!.activeClassId).toBe('b');
    expect(deleteClass(docOf({ id: 'a' }), 'a')).toBeNull();
  });

  it('the workspace room ignores an archived active class', () => {
    const doc = { ...docOf({ id: 'a', archivedAt: 'x' }, { id: 'b' }), activeClassId: 'a' };
    expect(workspaceRoom(doc)?.id).toBe('b');
    expect(workspaceRoom({ ...doc, classes: [{ ...createClass(), archivedAt: 'x' }] })).toBeUndefined();
  });
});
