// Copying and moving records between managed folders, by drag or paste. A folder that
// meets a folder of the same name is merged into it level by level; a file that meets a
// file of the same name asks the teacher (skip, keep both, overwrite, abort).
import type { Invoke } from '../../shell/shellOps';
import { isDirectlyIn, isSameOrInside, lastSegment, parentOf } from './pathText';

export interface TransferSource {
  id?: string | null;
  absolutePath: string;
  fileName: string;
  isDirectory?: boolean | null;
  status?: string | null;
}

export type ConflictChoice = 'skip' | 'keepBoth' | 'overwrite' | 'abort';
// The dialog's answer; `remember` answers every later conflict of the same operation.
export type ConflictAnswer = ConflictChoice | { choice: ConflictChoice; remember: boolean };

export interface TransferArgs {
  sources: readonly TransferSource[];
  destDir: string;
  mode: 'move' | 'copy';
  askConflict: (fileName: string, folderName: string) => Promise<ConflictAnswer>;
  onInfo: (text: string) => void;
}

export interface TransferResult {
  aborted: boolean;
  skipped: number;
}

interface ChildRecord {
  id: string;
  absolutePath: string;
  fileName: string;
  isDirectory?: boolean | null;
  status?: string | null;
}

class Aborted extends Error {}

export async function transferRecords(invoke: Invoke, args: TransferArgs): Promise<TransferResult> {
  let remembered: ConflictChoice | null = null;
  let skipped = 0;

  const listActive = async (directory: string): Promise<ChildRecord[]> => {
    const children = await invoke<ChildRecord[]>('file_list_children', { directory });
    return (Array.isArray(children) ? children : []).filter((c) => c.status === 'active');
  };

  const ask = async (fileName: string, destDir: string): Promise<ConflictChoice> => {
    if (remembered) return remembered;
    const answer = await args.askConflict(fileName, lastSegment(destDir));
    const choice = typeof answer === 'string' ? answer : answer.choice;
    if (typeof answer !== 'string' && answer.remember && choice !== 'abort') remembered = choice;
    return choice;
  };

  const handle = async (source: TransferSource, destDir: string, destChildren: ChildRecord[]): Promise<void> => {
    const name = source.fileName;
    if (isSameOrInside(destDir, source.absolutePath)) {
      args.onInfo(`不能把“${name}”移入自身`);
      skipped += 1;
      return;
    }
    if (args.mode === 'move' && isDirectlyIn(source.absolutePath, destDir)) return;
    const same = destChildren.find((c) => c.fileName === name);
    const command = args.mode === 'move' ? 'file_move' : 'file_copy';
    if (source.isDirectory) {
      if (!same) {
        await invoke(command, { sourcePath: source.absolutePath, targetDirectory: destDir, conflict: 'cancel' });
        return;
      }
      if (!same.isDirectory) {
        args.onInfo(`“${name}”无法与已有文件合并，已跳过`);
        skipped += 1;
        return;
      }
      const inner = await listActive(source.absolutePath);
      const existing = await listActive(same.absolutePath);
      for (const child of inner) await handle(child, same.absolutePath, existing);
      if (args.mode === 'move' && skipped === 0) {
        try {
          let id = source.id ?? null;
          if (!id) {
            const siblings = await listActive(parentOf(source.absolutePath));
            id = siblings.find((s) => s.absolutePath === source.absolutePath)?.id ?? null;
          }
          if (id) await invoke('file_delete', { recordId: id });
        } catch {
          // The merge is done; an emptied folder left behind is harmless.
        }
      }
      return;
    }
    if (same?.isDirectory) {
      args.onInfo(`“${name}”与已有文件夹重名，已跳过`);
      skipped += 1;
      return;
    }
    let conflict = 'cancel';
    if (same) {
      const choice = await ask(name, destDir);
      if (choice === 'abort') throw new Aborted();
      if (choice === 'skip') {
        skipped += 1;
        return;
      }
      conflict = choice === 'keepBoth' ? 'auto_rename' : 'replace';
    }
    await invoke(command, { sourcePath: source.absolutePath, targetDirectory: destDir, conflict });
  };

  try {
    const destChildren = await listActive(args.destDir);
    for (const source of args.sources) await handle(source, args.destDir, destChildren);
    return { aborted: false, skipped };
  } catch (e) {
    if (e instanceof Aborted) return { aborted: true, skipped };
    throw e;
  } finally {
    remembered = null;
  }
}

// A drop target is refused when it is a dragged folder or lies inside one, or when a
// dragged item already lies directly in it.
export function dropRefused(dragged: readonly TransferSource[], target: string): boolean {
  return dragged.some(
    (d) => (d.isDirectory && isSameOrInside(target, d.absolutePath)) || isDirectlyIn(d.absolutePath, target),
  );
}

export type TransferNote = (kind: 'info' | 'success' | 'error', text: string) => void;

// A drag or paste transfer as the file pages run it: the folder is listed again however it
// ends, and the teacher is told the outcome. True unless it failed.
export async function transferAndReport(
  invoke: Invoke,
  args: Omit<TransferArgs, 'onInfo'>,
  page: { relist: () => Promise<unknown>; note: TransferNote; failure: (e: unknown) => string },
): Promise<boolean> {
  try {
    const result = await transferRecords(invoke, { ...args, onInfo: (text) => page.note('info', text) });
    await page.relist();
    if (!result.aborted) page.note('success', args.mode === 'move' ? '已移动到目标文件夹' : '已复制到目标文件夹');
    return true;
  } catch (e) {
    await page.relist();
    page.note('error', `操作失败：${page.failure(e)}`);
    return false;
  }
}
