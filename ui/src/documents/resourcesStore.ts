// Reading and writing the resource library document through the settings commands.
import type { Invoke } from '../shell/shellOps';
import { RESOURCE_LIBRARY_KEY, defaultLibrary, normalizeLibrary, realClock, type Clock, type ResourceLibrary, type ScannedEntry } from './resources';

// Nothing stored, or any failure, gives the default document.
export async function loadLibrary(invoke: Invoke, clock: Clock = realClock): Promise<ResourceLibrary> {
  try {
    const stored = await invoke<{ value?: unknown } | null>('setting_get', { key: RESOURCE_LIBRARY_KEY });
    if (!stored || stored.value === undefined || stored.value === null) return defaultLibrary();
    return normalizeLibrary(stored.value, clock);
  } catch {
    return defaultLibrary();
  }
}

export async function saveLibrary(invoke: Invoke, doc: ResourceLibrary, clock: Clock = realClock): Promise<ResourceLibrary> {
  const normalized = normalizeLibrary(doc, clock);
  await invoke('setting_set', { key: RESOURCE_LIBRARY_KEY, value: normalized });
  return normalized;
}

export function scanWith(invoke: Invoke) {
  return async (rootPath: string, maxFiles: number, maxDepth?: number): Promise<ScannedEntry[]> => {
    const args: Record<string, unknown> = { rootPath, maxFiles };
    if (maxDepth !== undefined) args.maxDepth = maxDepth;
    const entries = await invoke<ScannedEntry[]>('resource_scan_folder', args);
    return Array.isArray(entries) ? entries : [];
  };
}
