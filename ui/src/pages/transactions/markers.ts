// Priority and the reminder wish travel as marker lines at the head of a task's
// description; every reader of tasks in the interface reads them the same way.

export type Priority = 'low' | 'normal' | 'high' | 'urgent';

export const PRIORITIES: readonly { value: Priority; label: string }[] = [
  { value: 'low', label: '低' },
  { value: 'normal', label: '正常' },
  { value: 'high', label: '高' },
  { value: 'urgent', label: '紧急' },
];

export function priorityLabel(priority: Priority): string {
  return PRIORITIES.find((p) => p.value === priority)?.label ?? '正常';
}

export interface DescriptionMarkers {
  priority: Priority;
  remind: boolean;
  note: string;
}

const PRIORITY_MARKER = /^\[\[priority:(low|normal|high|urgent)\]\](?:\r?\n| )?/;
const REMIND_MARKER = /^\[\[remind:([01])\]\](?:\r?\n| )?/;
const ANY_REMIND_MARKER = /\[\[remind:[01]\]\]/;

export function readMarkers(description: string | null | undefined): DescriptionMarkers {
  let rest = (description ?? '').trimStart();
  let priority: Priority = 'normal';
  let remind = false;
  const p = PRIORITY_MARKER.exec(rest);
  if (p) {
    priority = p[1] as Priority;
    rest = rest.slice(p[0].length);
  }
  rest = rest.trimStart();
  const r = REMIND_MARKER.exec(rest);
  if (r) {
    remind = r[1] === '1';
    rest = rest.slice(r[0].length);
  }
  return { priority, remind, note: rest.trim() };
}

export function hasRemindMarker(description: string | null | undefined): boolean {
  return ANY_REMIND_MARKER.test(description ?? '');
}

// The priority marker always; the reminder marker when a wish is given; the note when
// there is one.
export function writeMarkers(note: string, priority: Priority = 'normal', remind?: boolean): string {
  let text = `[[priority:${priority}]]`;
  if (remind !== undefined) text += `\n[[remind:${remind ? 1 : 0}]]`;
  const trimmed = note.trim();
  if (trimmed !== '') text += `\n${trimmed}`;
  return text;
}
