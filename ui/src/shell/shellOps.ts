// What the shell does with the back end, free of React so that it can be tested with
// fake timers and scripted replies: refresh, act, requireWorkspace and the workspace
// set-up.
import { errorText } from './errorText';
import type { StatusLine } from './statusLine';

export interface WorkspaceRecord {
  id: string;
  rootPath: string;
  createdAt?: string;
  updatedAt?: string;
  isActive?: boolean;
  migrationState?: string;
}

export interface FileRecord {
  id: string;
  absolutePath: string;
  [key: string]: unknown;
}

export interface TaskRecord {
  id: string;
  [key: string]: unknown;
}

export interface NoticeRecord {
  id: string;
  [key: string]: unknown;
}

export interface ShellData {
  workspace: WorkspaceRecord | null;
  files: FileRecord[];
  tasks: TaskRecord[];
  completedTasks: TaskRecord[];
  notices: NoticeRecord[];
}

export const EMPTY_SHELL_DATA: ShellData = { workspace: null, files: [], tasks: [], completedTasks: [], notices: [] };

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface ShellOpsDeps {
  invoke: Invoke;
  openFolder: (title: string) => Promise<string | null>;
  status: (line: StatusLine) => void;
  setBusy: (busy: boolean) => void;
  // All shell data at once.
  setData: (data: ShellData) => void;
  // The first answered refresh marks the shell as loaded.
  markLoaded: () => void;
  // True once a refresh learned that no workspace is open, false once one answered.
  setWorkspaceAbsent: (absent: boolean) => void;
  hasWorkspace: () => boolean;
  setWorkspaceDialog: (open: boolean) => void;
  setSetupError: (line: string | null) => void;
}

export type RefreshOutcome = 'loaded' | 'no-workspace' | 'failed' | 'superseded';

export function isNoWorkspaceError(failure: unknown): boolean {
  if (typeof failure !== 'object' || failure === null) return false;
  const payload = (failure as { payload?: { code?: unknown } }).payload;
  return typeof payload === 'object' && payload !== null && payload.code === 'WORKSPACE_NOT_INITIALIZED';
}

export type WorkspaceSetupMode = 'create' | 'open';

export const SETUP_ACTION: Record<WorkspaceSetupMode, string> = { create: '新建工作区', open: '打开已有工作区' };
const SETUP_PICKER_TITLE: Record<WorkspaceSetupMode, string> = {
  create: '选择新工作区的存放位置',
  open: '选择已有 Quorvane 工作区文件夹',
};
const SETUP_DONE: Record<WorkspaceSetupMode, string> = {
  create: '工作区创建成功，可在设置中修改，祝您工作顺利！',
  open: '工作区已打开，可在设置中修改，祝您工作顺利！',
};

export class ShellOps {
  // Refreshes overlap freely; only the newest one's answers are taken, so an old
  // workspace's lists never land after a switch.
  private refreshSeq = 0;

  constructor(private readonly deps: ShellOpsDeps) {}

  async refresh(options: { quiet?: boolean } = {}): Promise<RefreshOutcome> {
    const seq = ++this.refreshSeq;
    const { invoke } = this.deps;
    let data: ShellData;
    let failure: unknown = null;
    try {
      const workspace = await invoke<WorkspaceRecord | null>('workspace_get');
      if (!workspace) {
        data = EMPTY_SHELL_DATA;
      } else {
        const [files, tasks, completedTasks, notices] = await Promise.all([
          invoke<FileRecord[]>('file_list'),
          invoke<TaskRecord[]>('task_list', { status: 'pending' }),
          invoke<TaskRecord[]>('task_list', { status: 'completed' }),
          invoke<NoticeRecord[]>('notification_list', { notificationType: null }),
        ]);
        data = {
          workspace,
          files: files ?? [],
          tasks: tasks ?? [],
          completedTasks: completedTasks ?? [],
          notices: notices ?? [],
        };
      }
    } catch (e) {
      failure = e;
      data = EMPTY_SHELL_DATA;
    }
    if (seq !== this.refreshSeq) return 'superseded';
    this.deps.markLoaded();

    if (failure === null && data.workspace) {
      this.deps.setWorkspaceAbsent(false);
      this.deps.setData(data);
      if (!options.quiet) this.deps.status({ kind: 'success', text: '本地数据已更新' });
      return 'loaded';
    }
    if (failure === null || isNoWorkspaceError(failure)) {
      this.deps.setWorkspaceAbsent(true);
      this.deps.setData(EMPTY_SHELL_DATA);
      if (!options.quiet) this.deps.status({ kind: 'info', text: '请先完成主工作区设置' });
      return 'no-workspace';
    }
    // Any other failure says nothing about the workspace: the data stays and the error shows.
    this.deps.status({ kind: 'error', text: errorText(failure) });
    return 'failed';
  }

  async act(label: string, work: () => Promise<unknown> | unknown, refreshAfter = true): Promise<boolean> {
    this.deps.setBusy(true);
    this.deps.status({ kind: 'info', text: `${label}…` });
    try {
      await work();
      if (refreshAfter) await this.refresh();
      this.deps.status({ kind: 'success', text: `${label}完成` });
      return true;
    } catch (e) {
      this.deps.status({ kind: 'error', text: `${label}失败：${errorText(e)}` });
      return false;
    } finally {
      this.deps.setBusy(false);
    }
  }

  requireWorkspace(): boolean {
    if (this.deps.hasWorkspace()) return true;
    this.deps.setSetupError(null);
    this.deps.setWorkspaceDialog(true);
    this.deps.status({ kind: 'info', text: '此操作需要工作区。请选择已有目录或新建目录后继续。' });
    return false;
  }

  // Either button of the set-up: pick a folder, then create or open the workspace there.
  async setupWorkspace(mode: WorkspaceSetupMode): Promise<boolean> {
    const action = SETUP_ACTION[mode];
    this.deps.setSetupError(null);
    let folder: string | null;
    try {
      folder = await this.deps.openFolder(SETUP_PICKER_TITLE[mode]);
    } catch (e) {
      this.fail(action, e);
      return false;
    }
    if (!folder) return false;
    this.deps.setBusy(true);
    this.deps.status({ kind: 'info', text: `${action}…` });
    try {
      await this.deps.invoke('workspace_initialize', { rootPath: folder, reopenExisting: mode === 'open' });
      await this.refresh();
      this.deps.setWorkspaceDialog(false);
      this.deps.status({ kind: 'success', text: SETUP_DONE[mode] });
      return true;
    } catch (e) {
      this.fail(action, e);
      return false;
    } finally {
      this.deps.setBusy(false);
    }
  }

  private fail(action: string, failure: unknown): void {
    this.deps.setSetupError(`${action}失败：${errorText(failure)}`);
    this.deps.status({ kind: 'error', text: `${action}失败，请查看工作区设置窗口中的说明。` });
  }
}
