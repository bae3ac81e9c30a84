// The settings section: one tab per route "/settings/{tab}". The AI tab, once opened,
// stays alive while hidden; the other tabs exist only while shown.
import { useEffect, useState } from 'react';
import type { PageProps } from '../index';
import { SectionFrame } from '../../shell/SectionFrame';
import { settingsTabFromPath, type SettingsTabId } from '../../shell/sections';
import { useShell } from '../../shell/ShellContext';
import { AboutTab } from './AboutTab';
import { AiTab } from './AiTab';
import { AppearanceTab } from './AppearanceTab';
import { DevicesTab } from './DevicesTab';
import { FilesTab } from './FilesTab';
import { PetTab } from './PetTab';
import { SafetyTab } from './SafetyTab';
import './settings.css';

export const TAB_LABELS: ReadonlyArray<{ id: SettingsTabId; label: string }> = [
  { id: 'files', label: '文件与目录' },
  { id: 'devices', label: '手机联动' },
  { id: 'ai', label: 'AI 服务' },
  { id: 'pet', label: '桌宠助手' },
  { id: 'appearance', label: '外观' },
  { id: 'safety', label: '数据安全' },
  { id: 'about', label: '关于' },
];

function TabBody({ tab }: { tab: SettingsTabId }) {
  switch (tab) {
    case 'files':
      return <FilesTab />;
    case 'devices':
      return <DevicesTab />;
    case 'pet':
      return <PetTab />;
    case 'appearance':
      return <AppearanceTab />;
    case 'safety':
      return <SafetyTab />;
    case 'about':
      return <AboutTab />;
    default:
      return null;
  }
}

export default function SettingsPage({ path }: PageProps) {
  const { go } = useShell();
  // The shell keeps the path of the section last shown; only settings paths count here.
  const [tab, setTab] = useState<SettingsTabId>(() => settingsTabFromPath(path));
  useEffect(() => {
    if (path.startsWith('/settings')) setTab(settingsTabFromPath(path));
  }, [path]);
  const [aiOpened, setAiOpened] = useState(tab === 'ai');
  useEffect(() => {
    if (tab === 'ai') setAiOpened(true);
  }, [tab]);

  return (
    <div className="settings-page" data-tab={tab}>
      <SectionFrame title="设置" subtitle="工作区与偏好设置保存在本机">
        <div className="settings-layout">
          <nav className="settings-tabs" role="tablist" aria-label="设置分类">
            {TAB_LABELS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={t.id === tab}
                className={`settings-tab${t.id === tab ? ' settings-tab--current' : ''}`}
                onClick={() => {
                  if (t.id !== tab) go('settings', `/settings/${t.id}`);
                }}
              >
                {t.label}
              </button>
            ))}
          </nav>
          <div className="settings-body" role="tabpanel" aria-label={TAB_LABELS.find((t) => t.id === tab)?.label}>
            {aiOpened ? (
              <div hidden={tab !== 'ai'} aria-hidden={tab !== 'ai' ? true : undefined}>
                <AiTab />
              </div>
            ) : null}
            {tab !== 'ai' ? <TabBody tab={tab} /> : null}
          </div>
        </div>
      </SectionFrame>
    </div>
  );
}
