// The top bar: the page-wide tools, the theme, the affairs and the teacher's profile.
import type { ReactNode } from 'react';
import { convertFileSrc } from './bridge';
import { Icon } from './icons';
import type { ProfileSummary } from './ShellContext';
import { ThemePicker } from './ThemePicker';
import type { ThemeDefinition, ThemeId } from './themes';

export function profileLabels(summary: ProfileSummary | null): { initial: string; name: string; subtitle: string } {
  const nickname = summary?.nickname?.trim() ?? '';
  const subjects = (summary?.subjects ?? []).map((s) => s.trim()).filter((s) => s !== '');
  return {
    initial: nickname ? Array.from(nickname)[0] ?? '师' : '师',
    name: nickname || '个人信息',
    subtitle: subjects.length > 0 ? subjects.slice(0, 2).join(' · ') : '资料待完善',
  };
}

export function TopBar({
  search,
  tools,
  themes,
  theme,
  onTheme,
  noticeCount,
  onNotices,
  profile,
  onProfile,
}: {
  // The global search form, and the copilot and pet switches, of their own pages.
  search?: ReactNode;
  tools?: ReactNode;
  themes: ThemeDefinition[];
  theme: ThemeDefinition;
  onTheme: (id: ThemeId) => void;
  noticeCount: number;
  onNotices: () => void;
  profile: ProfileSummary | null;
  onProfile: () => void;
}) {
  const labels = profileLabels(profile);
  const avatar = profile?.avatarPath ? convertFileSrc(profile.avatarPath) : null;
  return (
    <header className="topbar">
      {search}
      <div className="topbar__spacer" />
      {tools}
      <ThemePicker themes={themes} current={theme} onChoose={onTheme} />
      <button
        type="button"
        className="topbar-button topbar__notices"
        aria-label={`查看事务与通知，共 ${noticeCount} 项`}
        title="事务与通知"
        onClick={onNotices}
      >
        <Icon name="bell" size={20} />
        {noticeCount > 0 ? <span className="topbar__badge">{Math.min(noticeCount, 99)}</span> : null}
      </button>
      <button type="button" className="topbar__profile" onClick={onProfile}>
        <span className="topbar__avatar" aria-hidden="true">
          {avatar ? <img src={avatar} alt="" /> : labels.initial}
        </span>
        <span className="topbar__who">
          <span className="topbar__name">{labels.name}</span>
          <span className="topbar__subtitle">{labels.subtitle}</span>
        </span>
      </button>
    </header>
  );
}
