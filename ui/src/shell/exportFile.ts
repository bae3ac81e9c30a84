// The export save step: the teacher picks where the file goes (the workspace's 班主任
// folder is proposed) and the back end writes the bytes there.
import { invoke as bridgeInvoke, saveDialog as bridgeSaveDialog, type DialogFilter, type SaveDialogOptions } from './bridge';
import { cleanFileName, joinPath, separatorOf, trimTrailingSeparators } from './paths';
import type { WorkspaceRecord } from './shellOps';

export interface ExportDeps {
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  saveDialog: (options: SaveDialogOptions) => Promise<string | null>;
}

const defaultDeps: ExportDeps = { invoke: bridgeInvoke, saveDialog: bridgeSaveDialog };

export function proposedExportPath(rootPath: string, fileName: string): string {
  const separator = separatorOf(rootPath);
  return joinPath(separator, trimTrailingSeparators(rootPath, separator), '班主任', cleanFileName(fileName));
}

// The written path, or null when the teacher cancelled (nothing is written then).
export async function saveExportFile(
  fileName: string,
  filters: DialogFilter[],
  bytes: Uint8Array,
  deps: ExportDeps = defaultDeps,
): Promise<string | null> {
  const workspace = await deps.invoke<WorkspaceRecord>('workspace_get');
  const chosen = await deps.saveDialog({ defaultPath: proposedExportPath(workspace.rootPath, fileName), filters });
  if (!chosen) return null;
  // The bytes go as they are: the desktop host hands them over as binary, and the bridge
  // writes them as JSON numbers for the web host.
  return deps.invoke<string>('homeroom_export_file', { filePath: chosen, bytes });
}
