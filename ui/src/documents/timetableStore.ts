// Reading and saving the timetable through the back end. Loading never fails: whatever
// cannot be read gives the default timetable, which then is not written.
import { defaultSchedule, normalizeSchedule, ScheduleError, type ScheduleModel } from './timetable';

export const LEGACY_SCHEDULE_KEY = 'quorvane-schedule';
export const WEEK_NUMBER_KEY = 'quorvane-school-week-number';

export interface TimetableStoreDeps {
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  readLocal: (key: string) => string | null;
}

export class TimetableStore {
  constructor(private readonly deps: TimetableStoreDeps) {}

  async load(): Promise<ScheduleModel> {
    let stored: unknown;
    try {
      stored = await this.deps.invoke<unknown>('schedule_get');
    } catch {
      return defaultSchedule();
    }
    if (stored !== null && stored !== undefined) {
      try {
        return normalizeSchedule(stored);
      } catch {
        return defaultSchedule();
      }
    }
    // Nothing stored yet: the copy an older version kept in the page is taken over once.
    let model = defaultSchedule();
    const legacy = this.deps.readLocal(LEGACY_SCHEDULE_KEY);
    if (legacy !== null) {
      try {
        model = normalizeSchedule(JSON.parse(legacy));
      } catch {
        model = defaultSchedule();
      }
    }
    try {
      await this.deps.invoke('schedule_save', { schedule: model });
    } catch {
      // The timetable still shows; the next save stores it.
    }
    return model;
  }

  // Validates, normalises and stores; fails with the rule's or the back end's message.
  async save(model: unknown): Promise<ScheduleModel> {
    const normalized = normalizeSchedule(model);
    const saved = await this.deps.invoke<unknown>('schedule_save', { schedule: normalized });
    if (saved === null || saved === undefined) return normalized;
    try {
      return normalizeSchedule(saved);
    } catch (e) {
      if (e instanceof ScheduleError) return normalized;
      throw e;
    }
  }
}
