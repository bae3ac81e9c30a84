// First-run set-up and the workspace dialog: create a new workspace folder or open an
// existing one.
import { Dialog } from './Dialog';
import { Icon } from './icons';
import type { WorkspaceSetupMode } from './shellOps';

function SetupButtons({ busy, onSetup }: { busy: boolean; onSetup: (mode: WorkspaceSetupMode) => void }) {
  return (
    <div className="setup-actions">
      <button type="button" className="button button--primary" disabled={busy} onClick={() => onSetup('create')}>
        <Icon name="folderPlus" size={20} />
        新建工作区
      </button>
      <button type="button" className="button" disabled={busy} onClick={() => onSetup('open')}>
        <Icon name="folderOpen" size={20} />
        打开已有工作区
      </button>
    </div>
  );
}

function ErrorLine({ error }: { error: string | null }) {
  return error ? (
    <p className="setup-error" role="alert">
      {error}
    </p>
  ) : null;
}

export function OnboardingOverlay({
  busy,
  error,
  onSetup,
}: {
  busy: boolean;
  error: string | null;
  onSetup: (mode: WorkspaceSetupMode) => void;
}) {
  return (
    <div className="onboarding" role="dialog" aria-modal="true" aria-label="首次使用设置工作区">
      <div className="onboarding__card">
        <img className="onboarding__art" src="/teaching-assets/empty-folder-hero.svg" alt="" draggable={false} />
        <h2 className="onboarding__title">设置你的主工作区</h2>
        <p className="onboarding__text">请选择工作数据的保存位置，可以在设置中随时修改</p>
        <SetupButtons busy={busy} onSetup={onSetup} />
        <ErrorLine error={error} />
      </div>
    </div>
  );
}

export function WorkspaceDialog({
  busy,
  error,
  dismissible,
  onSetup,
  onClose,
}: {
  busy: boolean;
  error: string | null;
  dismissible: boolean;
  onSetup: (mode: WorkspaceSetupMode) => void;
  onClose: () => void;
}) {
  return (
    <Dialog title="设置主工作区" dismissible={dismissible} onClose={onClose} className="workspace-dialog">
      <ul className="workspace-dialog__choices">
        <li>
          <strong>新建工作区</strong>
          <span>在你选择的位置新建名为“Quorvane Work”的文件夹，作为主工作区保存工作数据。</span>
        </li>
        <li>
          <strong>打开已有工作区</strong>
          <span>选择一个已有的 Quorvane 工作区文件夹，继续使用其中的数据。</span>
        </li>
      </ul>
      <SetupButtons busy={busy} onSetup={onSetup} />
      <ErrorLine error={error} />
    </Dialog>
  );
}
