// The rules of the dialog that collects a notification.

export const TITLE_MAX = 80;

export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

export function baseName(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// While the teacher has not typed a title: the first non-empty line of the content.
export function titleFromContent(content: string): string {
  const line = content.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '');
  return (line ?? '').slice(0, TITLE_MAX);
}

export function titleFromFile(path: string): string {
  return baseName(path).slice(0, TITLE_MAX);
}

// Picked paths join the list once each.
export function addPaths(current: readonly string[], picked: readonly string[]): string[] {
  const next = [...current];
  for (const p of picked) if (p !== '' && !next.includes(p)) next.push(p);
  return next;
}

export type CollectResult = { ok: true; title: string; body: string } | { ok: false; message: string };

export function collectInput(title: string, content: string, paths: readonly string[]): CollectResult {
  const text = content.trim();
  if (text === '' && paths.length === 0) return { ok: false, message: '请粘贴通知内容，或上传通知截图/附件。' };
  const first = paths[0] ?? '';
  const chosen = title.trim() || (first !== '' ? baseName(first) : '');
  if (chosen === '') return { ok: false, message: '请补充一个便于查找的通知标题。' };
  return { ok: true, title: chosen, body: text !== '' ? text : `附件通知：${fileName(first)}` };
}
