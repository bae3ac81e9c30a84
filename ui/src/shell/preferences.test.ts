import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadPreferences, normalizePreferences, updatePreferences, type Preferences, type SettingsAccess } from './preferences';

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = storage;
});
afterEach(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

function settings(values: Record<string, unknown>, failSet = false): SettingsAccess & { writes: string[] } {
  const writes: string[] = [];
  return {
    writes,
    get: async (key) => (key in values ? { value: values[key] } : null),
    set: async (key, value) => {
      writes.push(`${key}=${JSON.stringify(value)}`);
      if (failSet) throw new Error('写入失败');
      return null;
    },
  };
}

describe('preferences', () => {
  it.each<[Record<string, unknown>, Partial<Preferences>]>([
    [{}, { themeId: 'sakura', homeLayoutId: 'workbench-v1', density: 'comfortable', reducedMotion: false, homeroomEnabled: true }],
    [{ density: 'compact', reducedMotion: true, homeroomEnabled: false, homeLayoutId: 'other' }, { density: 'compact', reducedMotion: true, homeroomEnabled: false, homeLayoutId: 'workbench-v1' }],
    [{ density: 'dense', reducedMotion: 'true', homeroomEnabled: 'false' }, { density: 'comfortable', reducedMotion: false, homeroomEnabled: true }],
    [{ homeroomEnabled: 0 }, { homeroomEnabled: true }],
    [{ themeId: 'ocean' }, { themeId: 'sakura' }],
  ])('%j normalises', (raw, expected) => {
    expect(normalizePreferences(raw)).toMatchObject(expected);
  });

  it('load the four settings and the stored theme', async () => {
    storage.setItem('quorvane-theme', 'green');
    const loaded = await loadPreferences(settings({ density: 'compact', homeroomEnabled: false }));
    expect(loaded.status).toBe('ready');
    expect(loaded.preferences).toEqual({
      themeId: 'green',
      homeLayoutId: 'workbench-v1',
      density: 'compact',
      reducedMotion: false,
      homeroomEnabled: false,
    });
  });

  it('an unreadable setting gives the defaults with the stored theme', async () => {
    storage.setItem('quorvane-theme', 'blue');
    const failing: SettingsAccess = { get: () => Promise.reject(new Error('no workspace')), set: async () => null };
    const loaded = await loadPreferences(failing);
    expect(loaded.status).toBe('fallback');
    expect(loaded.preferences.themeId).toBe('blue');
    expect(loaded.preferences.homeroomEnabled).toBe(true);
  });

  function host(initial: Preferences) {
    let current = initial;
    const applied: string[] = [];
    return {
      applied,
      current: () => current,
      apply: (p: Preferences, status?: string) => {
        current = p;
        applied.push(`${p.themeId}/${p.density}/${status ?? '-'}`);
      },
    };
  }

  it('a theme choice is stored locally only', async () => {
    const h = host(normalizePreferences({ themeId: 'sakura' }));
    const s = settings({});
    await updatePreferences(h, s, { themeId: 'water' });
    expect(storage.getItem('quorvane-theme')).toBe('water');
    expect(s.writes).toEqual([]);
    expect(h.applied).toEqual(['water/comfortable/-', 'water/comfortable/ready']);
  });

  it('other fields are stored as settings', async () => {
    const h = host(normalizePreferences({}));
    const s = settings({});
    await updatePreferences(h, s, { density: 'compact', homeroomEnabled: false });
    expect(s.writes.sort()).toEqual(['density="compact"', 'homeroomEnabled=false']);
  });

  it('a failed save restores the previous preferences and theme and reports the failure', async () => {
    storage.setItem('quorvane-theme', 'purple');
    const h = host(normalizePreferences({ themeId: 'purple' }));
    await expect(updatePreferences(h, settings({}, true), { themeId: 'green', density: 'compact' })).rejects.toThrow('写入失败');
    expect(storage.getItem('quorvane-theme')).toBe('purple');
    expect(h.current()).toMatchObject({ themeId: 'purple', density: 'comfortable' });
    expect(h.applied).toEqual(['green/compact/-', 'purple/comfortable/fallback']);
  });
});
