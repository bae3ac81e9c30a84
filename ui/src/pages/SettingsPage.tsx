import type { PageProps } from './index';
import { SectionFrame } from '../shell/SectionFrame';
import { settingsTabFromPath } from '../shell/sections';

export default function SettingsPage({ path }: PageProps) {
  const tab = settingsTabFromPath(path);
  return (
    <div className="settings-frame" data-tab={tab}>
      <SectionFrame title="设置" />
    </div>
  );
}
