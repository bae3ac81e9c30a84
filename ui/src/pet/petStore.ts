// What the pet keeps in local storage (shared by both windows): its settings, the
// reminder ledger, the paused day and the window position.
import { LOCAL_KEYS, readLocal, removeLocal, writeLocal } from '../shell/storage';

export interface PetSettings {
  enabled: boolean;
  classReminderEnabled: boolean;
  deadlineReminderEnabled: boolean;
  eyeCareEnabled: boolean;
  encouragementEnabled: boolean;
  quietStart: string;
  quietEnd: string;
}

export const DEFAULT_PET_SETTINGS: PetSettings = {
  enabled: true,
  classReminderEnabled: true,
  deadlineReminderEnabled: true,
  eyeCareEnabled: true,
  encouragementEnabled: true,
  quietStart: '21:30',
  quietEnd: '08:00',
};

const HHMM = /^([01]\d|2[0-3]):[0-5]\d$/;

export function isClockTime(value: unknown): value is string {
  return typeof value === 'string' && HHMM.test(value);
}

function parse(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

// Only the value false turns a switch off; a time that is not HH:MM takes its default.
export function normalizePetSettings(value: unknown): PetSettings {
  const raw = objectOf(value);
  if (!raw) return { ...DEFAULT_PET_SETTINGS };
  return {
    enabled: raw.enabled !== false,
    classReminderEnabled: raw.classReminderEnabled !== false,
    deadlineReminderEnabled: raw.deadlineReminderEnabled !== false,
    eyeCareEnabled: raw.eyeCareEnabled !== false,
    encouragementEnabled: raw.encouragementEnabled !== false,
    quietStart: isClockTime(raw.quietStart) ? raw.quietStart : DEFAULT_PET_SETTINGS.quietStart,
    quietEnd: isClockTime(raw.quietEnd) ? raw.quietEnd : DEFAULT_PET_SETTINGS.quietEnd,
  };
}

export function readPetSettings(): PetSettings {
  return normalizePetSettings(parse(readLocal(LOCAL_KEYS.petSettings)));
}

// False when local storage refused the write.
export function writePetSettings(settings: PetSettings): boolean {
  return writeLocal(LOCAL_KEYS.petSettings, JSON.stringify(settings));
}

// ---- the reminder ledger ----------------------------------------------------------------

export interface DailyCount {
  eyeCare: number;
  encouragement: number;
}

export interface PetLedger {
  entries: Record<string, string>;
  lastMessageAt: string | null;
  dailyCounts: Record<string, DailyCount>;
}

export function emptyLedger(): PetLedger {
  return { entries: {}, lastMessageAt: null, dailyCounts: {} };
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

// Fields of the wrong type read as empty.
export function normalizeLedger(value: unknown): PetLedger {
  const raw = objectOf(value);
  if (!raw) return emptyLedger();
  const entries: Record<string, string> = {};
  const rawEntries = objectOf(raw.entries);
  if (rawEntries) {
    for (const [key, at] of Object.entries(rawEntries)) if (typeof at === 'string') entries[key] = at;
  }
  const dailyCounts: Record<string, DailyCount> = {};
  const rawCounts = objectOf(raw.dailyCounts);
  if (rawCounts) {
    for (const [day, c] of Object.entries(rawCounts)) {
      const o = objectOf(c);
      if (o) dailyCounts[day] = { eyeCare: count(o.eyeCare), encouragement: count(o.encouragement) };
    }
  }
  return { entries, lastMessageAt: typeof raw.lastMessageAt === 'string' ? raw.lastMessageAt : null, dailyCounts };
}

export function readLedger(): PetLedger {
  return normalizeLedger(parse(readLocal(LOCAL_KEYS.petLedger)));
}

export function writeLedger(ledger: PetLedger): void {
  writeLocal(LOCAL_KEYS.petLedger, JSON.stringify(ledger));
}

// ---- the paused day ---------------------------------------------------------------------

const pad = (n: number) => String(n).padStart(2, '0');

export function localDate(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

export function isPausedToday(stored: string | null, now: Date): boolean {
  return stored !== null && stored === localDate(now);
}

export function readPaused(now: Date = new Date()): boolean {
  return isPausedToday(readLocal(LOCAL_KEYS.petPausedDate), now);
}

export function pauseToday(now: Date = new Date()): void {
  writeLocal(LOCAL_KEYS.petPausedDate, localDate(now));
}

export function resumeToday(): void {
  removeLocal(LOCAL_KEYS.petPausedDate);
}

// ---- the window position ----------------------------------------------------------------

export function readPosition(): { x: number; y: number } | null {
  const raw = objectOf(parse(readLocal(LOCAL_KEYS.petPosition)));
  if (!raw) return null;
  const { x, y } = raw;
  if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x, y };
}

export function writePosition(x: number, y: number): void {
  writeLocal(LOCAL_KEYS.petPosition, JSON.stringify({ x, y }));
}
