// The shell's file list follows "p0-file-system-changed".
import { samePath } from './paths';

// File records carry their place on disk as absolutePath.
export interface FileRecordLike {
  absolutePath: string;
}

export interface FileSystemChange<T extends FileRecordLike> {
  mode?: unknown;
  records?: T[] | null;
  missingPaths?: string[] | null;
}

// "patch": records at a missing path or at the path of a new record go, the new ones
// are appended in payload order. Any other mode replaces the list.
export function patchFileList<T extends FileRecordLike>(current: readonly T[], change: FileSystemChange<T>): T[] {
  const records = Array.isArray(change.records) ? change.records : [];
  if (change.mode !== 'patch') return [...records];
  const gone = [...(Array.isArray(change.missingPaths) ? change.missingPaths : []), ...records.map((r) => r.absolutePath)];
  const kept = current.filter((r) => !gone.some((p) => samePath(p, r.absolutePath)));
  return [...kept, ...records];
}
