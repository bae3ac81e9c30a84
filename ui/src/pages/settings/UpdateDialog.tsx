// The dialog of a found update: its notes, the download bar and the two buttons.
import type { UpdateState } from './updateFlow';
import './settings.css';

export function UpdateDialog({
  state,
  onInstall,
  onDismiss,
}: {
  state: UpdateState;
  onInstall: () => void;
  onDismiss: () => void;
}) {
  const update = state.update;
  if (!update) return null;
  const downloading = state.phase === 'downloading';
  const percent = state.progress;
  return (
    <div className="dialog-backdrop update-dialog__backdrop">
      <div className="dialog update-dialog" role="dialog" aria-modal="true" aria-label="软件更新">
        <div className="dialog__head">
          <h2 className="dialog__title">发现新版本 {update.version}</h2>
        </div>
        <div className="dialog__body">
          <section className="update-dialog__notes">
            <h3>此次更新内容</h3>
            <p>{update.notes}</p>
          </section>
          {downloading ? (
            <div className="update-dialog__progress">
              <div className="update-dialog__bar" aria-hidden="true">
                <span style={{ width: `${percent === undefined ? 8 : percent}%` }} />
              </div>
              <p>{percent === undefined ? '正在下载…' : `正在下载… ${percent}%`}</p>
            </div>
          ) : null}
          {state.phase === 'error' && state.error ? (
            <p className="update-dialog__error" role="alert">
              {state.error}
            </p>
          ) : null}
          <div className="settings-actions">
            <button type="button" className="button" disabled={downloading} onClick={onDismiss}>
              稍后提醒
            </button>
            <button type="button" className="button button--primary" disabled={downloading} onClick={onInstall}>
              {downloading ? '正在下载…' : state.phase === 'error' ? '重新下载' : '立即更新'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
