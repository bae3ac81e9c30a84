// The native open dialog for the file pages. Only one picker is open in the whole
// interface: a request while one is open does nothing.
import { openDialog, type DialogFilter } from '../../shell/bridge';

let pickerOpen = false;

export function pickerIsOpen(): boolean {
  return pickerOpen;
}

// The picked paths; null when the teacher cancelled or a picker is already open.
export async function pickPaths(options: {
  title: string;
  directory: boolean;
  multiple: boolean;
  filters?: DialogFilter[];
}): Promise<string[] | null> {
  if (pickerOpen) return null;
  pickerOpen = true;
  try {
    const picked = await openDialog({
      title: options.title,
      directory: options.directory,
      multiple: options.multiple,
      ...(options.filters && options.filters.length > 0 ? { filters: options.filters } : {}),
    });
    if (picked === null || picked === undefined) return null;
    const paths = (Array.isArray(picked) ? picked : [picked]).filter((p): p is string => typeof p === 'string' && p !== '');
    return paths.length > 0 ? paths : null;
  } finally {
    pickerOpen = false;
  }
}
