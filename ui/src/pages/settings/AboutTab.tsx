// 关于: the version and the update check.
import { useUpdates } from '../../shell/UpdateContext';
import { APP_VERSION } from './settingsModel';
import type { UpdateState } from './updateFlow';

export function updateStateLine(state: UpdateState): string {
  switch (state.phase) {
    case 'checking':
      return '正在连接更新服务器…';
    case 'up-to-date':
      return '当前已是最新版本';
    case 'error':
      return state.error ?? '';
    case 'available':
    case 'downloading':
      return state.update ? `发现新版本 ${state.update.version}` : '';
    default:
      return state.update ? `发现新版本 ${state.update.version}` : '打开软件后会自动检查，也可以随时手动检查。';
  }
}

export function AboutTab() {
  const { state, checkNow } = useUpdates();
  const blocked = state.phase === 'checking' || state.phase === 'downloading';
  return (
    <div className="settings-cards">
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">Quorvane {APP_VERSION}</h2>
          <p className="settings-card__text" data-testid="update-state">
            {updateStateLine(state)}
          </p>
        </div>
        <button type="button" className="button button--primary" disabled={blocked} onClick={() => void checkNow()}>
          {state.phase === 'checking' ? '检查中…' : '检查更新'}
        </button>
      </section>
    </div>
  );
}
