// The bundle every page of the main window receives.
import { createContext, useContext } from 'react';
import type { FileRecord, NoticeRecord, ShellData, TaskRecord, WorkspaceRecord } from './shellOps';
import type { SectionId } from './sections';
import type { StatusLine } from './statusLine';

export interface ProfileSummary {
  nickname: string | null;
  avatarPath: string | null;
  subjects: string[];
}

export interface NewsItem {
  id: string;
  title: string;
  [key: string]: unknown;
}

export interface ShellContextValue {
  workspace: WorkspaceRecord | null;
  files: FileRecord[];
  tasks: TaskRecord[];
  completedTasks: TaskRecord[];
  notices: NoticeRecord[];
  profileSummary: ProfileSummary | null;
  busy: boolean;
  refresh: (options?: { quiet?: boolean }) => Promise<unknown>;
  act: (label: string, work: () => Promise<unknown> | unknown, refreshAfter?: boolean) => Promise<boolean>;
  go: (section: SectionId, path?: string) => void;
  requireWorkspace: () => boolean;
  setWorkspaceDialog: (open: boolean) => void;
  setToast: (line: StatusLine) => void;
  // The profile page hands over what the top bar shows after each load or save.
  setProfileSummary: (summary: ProfileSummary | null) => void;
  newsItems: NewsItem[];
  openNewsArchive: () => void;
  openNewsLink: (item: NewsItem) => void;
  aiModule: unknown;
  refreshAiModule: () => Promise<void>;
}

export type { ShellData };

export const ShellContext = createContext<ShellContextValue | null>(null);

export function useShell(): ShellContextValue {
  const value = useContext(ShellContext);
  if (!value) throw new Error('useShell outside the shell');
  return value;
}

// What the profile reply gives the top bar.
export function profileSummaryOf(profile: unknown): ProfileSummary | null {
  if (typeof profile !== 'object' || profile === null) return null;
  const p = profile as { nickname?: unknown; avatarPath?: unknown; subjects?: unknown };
  return {
    nickname: typeof p.nickname === 'string' ? p.nickname : null,
    avatarPath: typeof p.avatarPath === 'string' && p.avatarPath !== '' ? p.avatarPath : null,
    subjects: Array.isArray(p.subjects) ? p.subjects.filter((s): s is string => typeof s === 'string') : [],
  };
}
