// The update flow of the main window, free of React: checks (silent or visible), the
// download with its progress, the restart, and the texts a failure shows.
import type { DownloadEvent } from '../../shell/bridge';

export type UpdatePhase = 'idle' | 'checking' | 'up-to-date' | 'available' | 'downloading' | 'error';

export interface UpdateInfo {
  version: string;
  notes: string;
  date?: string;
}

export interface UpdateState {
  phase: UpdatePhase;
  update: UpdateInfo | null;
  progress?: number;
  error?: string;
  dialogOpen: boolean;
}

export const INITIAL_UPDATE_STATE: UpdateState = { phase: 'idle', update: null, dialogOpen: false };

// What the host's update check hands over.
export interface UpdateHandle {
  version: string;
  body?: string;
  date?: string;
  downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void>;
}

export interface UpdateFlowDeps {
  insideProgram: () => Promise<boolean>;
  check: () => Promise<UpdateHandle | null>;
  release: (handle: UpdateHandle) => void;
  setInstallChoice: (install: boolean) => Promise<unknown>;
  relaunch: () => Promise<void>;
  onChange: (state: UpdateState) => void;
}

const NETWORK_WORDS = /network|connect|dns|timed out|time out|request|fetch/i;
const SIGNATURE_WORDS = /signature|verify|public key/i;

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return '';
}

export function updateErrorText(failure: unknown): string {
  const text = failureText(failure);
  if (NETWORK_WORDS.test(text)) return '暂时无法连接更新服务器，请检查网络后重试。';
  if (SIGNATURE_WORDS.test(text)) return '更新包安全校验未通过，已停止安装。';
  return text.trim() === '' ? '检查更新失败，请稍后重试。' : text;
}

export function updateInfo(handle: UpdateHandle): UpdateInfo {
  const notes = (handle.body ?? '').trim();
  return { version: handle.version, notes: notes || `发现新版本 ${handle.version}`, date: handle.date };
}

// Download progress: the total from "Started" (when known), the chunks received.
export class DownloadProgress {
  private total: number | null = null;
  private received = 0;

  // The percentage after the event, or undefined while no total is known.
  take(e: DownloadEvent): number | undefined {
    if (e.event === 'Started') {
      const length = e.data.contentLength;
      this.total = typeof length === 'number' && length > 0 ? length : null;
      this.received = 0;
    } else if (e.event === 'Progress') {
      this.received += e.data.chunkLength;
    } else if (this.total === null && this.received > 0) {
      this.total = this.received;
    } else if (this.total !== null) {
      this.received = this.total;
    }
    if (this.total === null) return undefined;
    return Math.min(100, Math.round((this.received / this.total) * 100));
  }
}

export class UpdateFlow {
  private state: UpdateState = INITIAL_UPDATE_STATE;
  private handle: UpdateHandle | null = null;
  private seq = 0;

  constructor(private readonly deps: UpdateFlowDeps) {}

  current(): UpdateState {
    return this.state;
  }

  private set(changes: Partial<UpdateState>): void {
    this.state = { ...this.state, ...changes };
    this.deps.onChange(this.state);
  }

  // A visible check reports what it found or why it failed; a silent one only an update.
  async check(visible: boolean): Promise<void> {
    const seq = ++this.seq;
    if (this.handle) {
      this.deps.release(this.handle);
      this.handle = null;
    }
    this.set({ phase: 'checking', error: undefined, progress: undefined });
    try {
      const found = (await this.deps.insideProgram()) ? await this.deps.check() : null;
      if (seq !== this.seq) {
        if (found) this.deps.release(found);
        return;
      }
      if (found) {
        this.handle = found;
        this.set({ phase: 'available', update: updateInfo(found), dialogOpen: true });
      } else {
        this.set({ phase: visible ? 'up-to-date' : 'idle', update: null });
      }
    } catch (e) {
      if (seq !== this.seq) return;
      // The handle went with the check: nothing is left to install.
      if (visible) this.set({ phase: 'error', error: updateErrorText(e), update: null });
      else this.set({ phase: 'idle', update: null });
    }
  }

  dismiss(): void {
    this.set({ dialogOpen: false });
  }

  async install(): Promise<void> {
    if (this.state.phase === 'downloading') return;
    const handle = this.handle;
    this.set({ phase: 'downloading', progress: 0, error: undefined });
    try {
      if (!handle) throw new Error('没有可安装的更新，请重新检查。');
      await this.deps.setInstallChoice(false);
      const progress = new DownloadProgress();
      await handle.downloadAndInstall((e) => this.set({ progress: progress.take(e) }));
      await this.deps.relaunch();
    } catch (e) {
      this.set({ phase: 'error', error: updateErrorText(e) });
    }
  }
}
