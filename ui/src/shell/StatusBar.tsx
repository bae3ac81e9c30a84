// The status line at the top of the main content, announced politely.
import type { StatusLine } from './statusLine';

export function StatusBar({ line }: { line: StatusLine }) {
  return (
    <div
      className={`status-line status-line--${line.kind}`}
      role="status"
      aria-live="polite"
      data-kind={line.kind}
      data-testid="status"
      hidden={line.text === ''}
    >
      {line.text}
    </div>
  );
}
