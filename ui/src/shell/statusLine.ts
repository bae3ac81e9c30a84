// The status line at the top of the main content: one line, a success line clears
// itself 3.5 s after it is shown.

export type StatusKind = 'info' | 'success' | 'error';
export interface StatusLine {
  kind: StatusKind;
  text: string;
}

export const SUCCESS_CLEAR_MS = 3500;
export const INITIAL_STATUS: StatusLine = { kind: 'info', text: '正在读取本地数据…' };

export interface TimerApi {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: TimerApi = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class StatusController {
  private line: StatusLine = INITIAL_STATUS;
  private pending: unknown = null;

  constructor(
    private readonly onChange: (line: StatusLine) => void,
    private readonly timers: TimerApi = browserTimers,
  ) {}

  current(): StatusLine {
    return this.line;
  }

  set(line: StatusLine): void {
    if (this.pending !== null) {
      this.timers.clearTimeout(this.pending);
      this.pending = null;
    }
    this.line = line;
    this.onChange(line);
    if (line.kind === 'success' && line.text !== '') {
      this.pending = this.timers.setTimeout(() => {
        this.pending = null;
        this.line = { kind: 'info', text: '' };
        this.onChange(this.line);
      }, SUCCESS_CLEAR_MS);
    }
  }

  dispose(): void {
    if (this.pending !== null) this.timers.clearTimeout(this.pending);
    this.pending = null;
  }
}
