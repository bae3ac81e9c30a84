// The stored default of the import choice: ask each time, or always copy or move.
import type { Invoke } from '../../shell/shellOps';

export type DefaultImportMode = 'ask' | 'copy' | 'move';

export const IMPORT_MODE_KEY = 'fileImport.defaultMode';

export const IMPORT_MODE_LABELS: Record<DefaultImportMode, string> = {
  ask: '每次询问',
  copy: '默认复制',
  move: '默认移动',
};

export function normalizeImportMode(value: unknown): DefaultImportMode {
  return value === 'copy' || value === 'move' ? value : 'ask';
}

// Any failure counts as "ask".
export async function readDefaultImportMode(invoke: Invoke): Promise<DefaultImportMode> {
  try {
    const stored = await invoke<{ value?: unknown } | null>('setting_get', { key: IMPORT_MODE_KEY });
    return normalizeImportMode(stored?.value);
  } catch {
    return 'ask';
  }
}

export async function storeDefaultImportMode(invoke: Invoke, mode: 'copy' | 'move'): Promise<void> {
  await invoke('setting_set', { key: IMPORT_MODE_KEY, value: mode });
}
