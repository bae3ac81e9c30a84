// The sections of the main window, their routes and where each path leads.

export type PrimarySectionId = 'today' | 'teaching' | 'resources' | 'transactions' | 'grades' | 'homeroom' | 'toolbox';
export type SecondarySectionId = 'recycle' | 'settings' | 'personal';
export type SectionId = PrimarySectionId | SecondarySectionId | 'meetingResearch' | 'ai';

export interface SectionDef {
  id: SectionId;
  route: string;
  // Navigation label; sections without one have no navigation item.
  label: string | null;
  group: 'primary' | 'secondary' | null;
  // Heading of the section's page.
  title: string;
}

export const SECTIONS: readonly SectionDef[] = [
  { id: 'today', route: '/today', label: '今日', group: 'primary', title: '今日' },
  { id: 'teaching', route: '/teaching', label: '教学', group: 'primary', title: '教学' },
  { id: 'resources', route: '/resources', label: '资源', group: 'primary', title: '资源' },
  { id: 'transactions', route: '/transactions', label: '事务', group: 'primary', title: '我的事务' },
  { id: 'grades', route: '/grades', label: '成绩', group: 'primary', title: '成绩' },
  { id: 'homeroom', route: '/homeroom', label: '班主任', group: 'primary', title: '班主任' },
  { id: 'toolbox', route: '/toolbox', label: '工具箱', group: 'primary', title: '工具箱' },
  { id: 'recycle', route: '/recycle-bin', label: '回收站', group: 'secondary', title: '统一回收站' },
  { id: 'settings', route: '/settings/files', label: '设置', group: 'secondary', title: '设置' },
  { id: 'personal', route: '/personal-profile', label: '个人信息', group: 'secondary', title: '个人资料' },
  { id: 'meetingResearch', route: '/meeting-research', label: null, group: null, title: '会议与教研' },
  { id: 'ai', route: '/ai/new', label: null, group: null, title: '今日' },
];

export const PRIMARY_DEFAULT_ORDER: readonly PrimarySectionId[] = [
  'today',
  'teaching',
  'resources',
  'transactions',
  'grades',
  'homeroom',
  'toolbox',
];
export const SECONDARY_ORDER: readonly SecondarySectionId[] = ['recycle', 'settings', 'personal'];

export function sectionDef(id: SectionId): SectionDef {
  return SECTIONS.find((s) => s.id === id) as SectionDef;
}

export function isPrimarySection(id: unknown): id is PrimarySectionId {
  return typeof id === 'string' && (PRIMARY_DEFAULT_ORDER as readonly string[]).includes(id);
}

// The first matching prefix wins, in this order; anything else is today.
const PREFIXES: ReadonlyArray<readonly [string, SectionId]> = [
  ['/personal-profile', 'personal'],
  ['/teaching', 'teaching'],
  ['/transactions', 'transactions'],
  ['/meeting-research', 'meetingResearch'],
  ['/resources', 'resources'],
  ['/grades', 'grades'],
  ['/homeroom', 'homeroom'],
  ['/toolbox', 'toolbox'],
  ['/ai', 'ai'],
  ['/recycle-bin', 'recycle'],
  ['/settings', 'settings'],
];

export function sectionFromPath(path: string): SectionId {
  for (const [prefix, id] of PREFIXES) {
    if (path.startsWith(prefix)) return id;
  }
  return 'today';
}

export const SETTINGS_TABS = ['files', 'devices', 'ai', 'pet', 'appearance', 'safety', 'about'] as const;
export type SettingsTabId = (typeof SETTINGS_TABS)[number];

// "/settings/{tab}"; a second segment that names no tab opens the first tab.
export function settingsTabFromPath(path: string): SettingsTabId {
  const second = path.split('/')[2] ?? '';
  return (SETTINGS_TABS as readonly string[]).includes(second) ? (second as SettingsTabId) : 'files';
}

// The homeroom and resources pages use the wide content width.
export function isWideSection(id: SectionId): boolean {
  return id === 'homeroom' || id === 'resources';
}
