// One page module per section of the main window; the homeroom and grades
// workspaces load on their first visit.
import { lazy, type ComponentType } from 'react';
import type { SectionId } from '../shell/sections';
import MeetingResearchPage from './MeetingResearchPage';
import PersonalProfilePage from './PersonalProfilePage';
import RecycleBinPage from './RecycleBinPage';
import ResourcesPage from './ResourcesPage';
import SettingsPage from './SettingsPage';
import TeachingPage from './TeachingPage';
import ToolboxPage from './ToolboxPage';
import TodayPage from './TodayPage';
import TransactionsPage from './transactions/TransactionsPage';

export interface PageProps {
  // The current path, for pages whose tab follows the route.
  path: string;
}

export type PageSectionId = Exclude<SectionId, 'ai'>;

export const SECTION_PAGES: Record<PageSectionId, ComponentType<PageProps>> = {
  today: TodayPage,
  teaching: TeachingPage,
  resources: ResourcesPage,
  transactions: TransactionsPage,
  grades: lazy(() => import('./grades/GradesPage')),
  homeroom: lazy(() => import('./homeroom/HomeroomPage')),
  toolbox: ToolboxPage,
  recycle: RecycleBinPage,
  settings: SettingsPage,
  personal: PersonalProfilePage,
  meetingResearch: MeetingResearchPage,
};

// What a lazily loaded page shows until its module is there.
export const LOADING_TEXT: Partial<Record<PageSectionId, string>> = {
  homeroom: '正在加载班主任工作台…',
  grades: '正在加载成绩模块…',
};
