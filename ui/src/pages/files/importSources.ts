// The import engine: each picked or dropped path goes to `file_import`; a file that is
// locked or unreadable stops the import until the teacher skips it, skips all such
// files, or cancels.
import { plainErrorText } from '../../shell/errorText';
import type { Invoke } from '../../shell/shellOps';
import { isSameOrInside, lastSegment } from './pathText';
import type { FileRecordView } from './fileKinds';

export type ImportMode = 'copy' | 'move';
export type BlockedChoice = 'skip' | 'skip_all' | 'cancel';

export interface BlockedItem {
  path: string;
  name: string;
  message: string;
}

const BLOCKED_CODES = ['FILE_IN_USE', 'PERMISSION_DENIED'];

function failurePayload(failure: unknown): { code?: unknown; message?: unknown; details?: unknown } | null {
  if (typeof failure !== 'object' || failure === null) return null;
  const payload = (failure as { payload?: unknown }).payload;
  return typeof payload === 'object' && payload !== null ? (payload as { code?: unknown }) : null;
}

function failureCode(failure: unknown): string | null {
  const payload = failurePayload(failure);
  if (payload && typeof payload.code === 'string') return payload.code;
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  const m = /^([A-Z_]+):/.exec(text);
  return m?.[1] ?? null;
}

// The blocked item a failure describes, or null when the failure is of another kind.
export function blockedItemOf(failure: unknown): BlockedItem | null {
  const code = failureCode(failure);
  if (!code || !BLOCKED_CODES.includes(code)) return null;
  const payload = failurePayload(failure);
  const details = (payload && typeof payload.details === 'object' && payload.details !== null ? payload.details : {}) as {
    blockedPath?: unknown;
    blockedName?: unknown;
  };
  const path = typeof details.blockedPath === 'string' ? details.blockedPath : '';
  const named = typeof details.blockedName === 'string' && details.blockedName !== '' ? details.blockedName : '';
  const name = named || (path ? lastSegment(path) : '') || '文件';
  const fromPayload = payload && typeof payload.message === 'string' ? payload.message : '';
  const message = (fromPayload || plainErrorText(failure)).trim() || '当前无法复制该文件';
  return { path, name, message };
}

export interface ImportSourceArgs {
  mode: ImportMode;
  sourcePath: string;
  targetDirectory: string;
  ownerType: string;
  ownerId?: string | null;
}

// Skip list and skip-all choice, shared by the sources of one import.
export interface SkipState {
  skipPaths: string[];
  skipAll: boolean;
  skipped: number;
}

export function newSkipState(): SkipState {
  return { skipPaths: [], skipAll: false, skipped: 0 };
}

export type SourceResult =
  | { kind: 'imported'; record: FileRecordView | null; outcome: unknown }
  | { kind: 'not-imported' }
  | { kind: 'cancelled' };

function recordOf(outcome: unknown): FileRecordView | null {
  if (typeof outcome !== 'object' || outcome === null) return null;
  const record = (outcome as { record?: unknown }).record;
  return typeof record === 'object' && record !== null ? (record as FileRecordView) : null;
}

// One source, sent again after each skipped item inside it. Failures that are not
// blocked items reach the caller.
export async function importOneSource(
  invoke: Invoke,
  args: ImportSourceArgs,
  state: SkipState,
  ask: (item: BlockedItem) => Promise<BlockedChoice>,
): Promise<SourceResult> {
  for (;;) {
    let outcome: unknown;
    try {
      outcome = await invoke('file_import', {
        request: {
          uiMode: args.mode,
          mode: args.mode,
          sourcePath: args.sourcePath,
          targetDirectory: args.targetDirectory,
          conflict: 'auto_rename',
          ownerType: args.ownerType,
          ownerId: args.ownerId ?? null,
          blockedPolicy: state.skipAll ? 'skip_all' : 'ask',
          skipPaths: [...state.skipPaths],
        },
      });
    } catch (failure) {
      const blocked = blockedItemOf(failure);
      if (!blocked) throw failure;
      const choice: BlockedChoice = state.skipAll ? 'skip_all' : await ask(blocked);
      if (choice === 'cancel') return { kind: 'cancelled' };
      // A path the back end reports again although it is on the skip list would be
      // asked for forever.
      const repeated = blocked.path !== '' && state.skipPaths.includes(blocked.path);
      if (blocked.path && !repeated) state.skipPaths.push(blocked.path);
      state.skipped += 1;
      if (choice === 'skip_all') state.skipAll = true;
      const inside =
        blocked.path !== '' && blocked.path !== args.sourcePath && isSameOrInside(blocked.path, args.sourcePath);
      if (!inside || repeated) return { kind: 'not-imported' };
      continue;
    }
    return { kind: 'imported', record: recordOf(outcome), outcome };
  }
}

export interface ImportSourcesArgs {
  mode: ImportMode;
  paths: readonly string[];
  targetDirectory: string;
  ownerType: string;
  ownerId?: string | null;
  ask: (item: BlockedItem) => Promise<BlockedChoice>;
}

export interface ImportSummary {
  cancelled: boolean;
  imported: number;
  skipped: number;
  records: FileRecordView[];
}

export async function importSources(invoke: Invoke, args: ImportSourcesArgs): Promise<ImportSummary> {
  const state = newSkipState();
  const summary: ImportSummary = { cancelled: false, imported: 0, skipped: 0, records: [] };
  for (const sourcePath of args.paths) {
    const result = await importOneSource(
      invoke,
      { mode: args.mode, sourcePath, targetDirectory: args.targetDirectory, ownerType: args.ownerType, ownerId: args.ownerId },
      state,
      args.ask,
    );
    summary.skipped = state.skipped;
    if (result.kind === 'cancelled') {
      summary.cancelled = true;
      break;
    }
    if (result.kind === 'imported') {
      summary.imported += 1;
      if (result.record) summary.records.push(result.record);
    }
  }
  summary.skipped = state.skipped;
  return summary;
}

export const IMPORT_CANCELLED = 'IMPORT_CANCELLED: 已取消导入';
