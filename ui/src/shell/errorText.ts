// One rule turns any failure into the message a page shows.

export const FALLBACK_ERROR_TEXT = '操作未完成，请重试。';

interface ErrorPayload {
  code?: unknown;
  details?: unknown;
}

// Step 1 alone: the text without a leading "CODE: " (pet window, meeting records,
// pet-pack import).
export function plainErrorText(failure: unknown): string {
  let text: string;
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === 'string') text = failure;
  else return FALLBACK_ERROR_TEXT;
  return text.replace(/^[A-Z_]+:[ \t]*/, '');
}

// Both steps: an agent error with a cause in its details names the cause too.
export function errorText(failure: unknown): string {
  const text = plainErrorText(failure);
  const payload =
    typeof failure === 'object' && failure !== null ? ((failure as { payload?: unknown }).payload as ErrorPayload) : null;
  if (!payload || typeof payload !== 'object') return text;
  if (typeof payload.code !== 'string' || !payload.code.startsWith('AI_AGENT')) return text;
  const details = payload.details;
  const cause = typeof details === 'object' && details !== null ? (details as { cause?: unknown }).cause : undefined;
  if (typeof cause !== 'string' || cause.trim() === '') return text;
  return `${text}（原因：${cause.trim()}）`;
}
