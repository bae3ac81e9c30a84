// What every homeroom page receives from the workspace frame.
import { createContext, useContext } from 'react';
import type { HomeroomClass, HomeroomDocument } from '../../documents/homeroom';
import type { WorkspaceRecord } from '../../shell/shellOps';
import type { HomeroomView, SaveStatus } from './workspaceOps';

export type NoticeKind = 'success' | 'info' | 'error';

export interface HomeroomContextValue {
  state: HomeroomDocument;
  room: HomeroomClass | undefined;
  view: HomeroomView;
  busy: boolean;
  saveStatus: SaveStatus;
  lastSavedAt: Date | null;
  saveError: string;
  workspace: WorkspaceRecord | null;
  setView: (view: HomeroomView) => void;
  setState: (update: (doc: HomeroomDocument) => HomeroomDocument) => void;
  updateRoom: (update: (room: HomeroomClass) => HomeroomClass) => void;
  runAction: (label: string, operation: () => Promise<unknown> | unknown, silent?: boolean) => Promise<boolean>;
  notify: (kind: NoticeKind, text: string) => void;
  retrySave: () => void;
}

export const HomeroomContext = createContext<HomeroomContextValue | null>(null);

export function useHomeroom(): HomeroomContextValue {
  const value = useContext(HomeroomContext);
  if (!value) throw new Error('useHomeroom outside the homeroom workspace');
  return value;
}
