// The pet catalogue as the main window uses it: listing, choosing (the pet window hears
// of it) and the entries' preview pictures.
import { convertFileSrc, emitTo, invoke } from '../shell/bridge';

export interface PetEntry {
  id: string;
  displayName: string;
  description?: string;
  custom: boolean;
  preview: string;
  selected: boolean;
}

export function readPetEntries(value: unknown): PetEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((raw): PetEntry[] => {
    if (typeof raw !== 'object' || raw === null) return [];
    const e = raw as Record<string, unknown>;
    if (typeof e.id !== 'string') return [];
    return [
      {
        id: e.id,
        displayName: typeof e.displayName === 'string' ? e.displayName : e.id,
        description: typeof e.description === 'string' ? e.description : undefined,
        custom: e.custom === true,
        preview: typeof e.preview === 'string' ? e.preview : '',
        selected: e.selected === true,
      },
    ];
  });
}

// Embedded pictures ("/…", "data:…") stay; files of the pets folder go through the asset scope.
export function previewAddress(path: string): string {
  if (path === '') return '';
  return path.startsWith('/') || path.startsWith('data:') ? path : convertFileSrc(path);
}

export async function listPets(): Promise<PetEntry[]> {
  return readPetEntries(await invoke('pet_catalog_list'));
}

export function tellPet(event: string, payload: unknown): void {
  emitTo('pet', event, payload).catch(() => undefined);
}

export function petWindow(cmd: 'pet_window_show' | 'pet_window_hide' | 'pet_window_reset_position'): void {
  invoke(cmd).catch(() => undefined);
}

export async function selectPet(id: string): Promise<void> {
  await invoke('pet_catalog_select', { id });
  tellPet('pet://appearance-changed', { id });
}

export function markSelected(entries: PetEntry[], id: string): PetEntry[] {
  return entries.map((e) => ({ ...e, selected: e.id === id }));
}
