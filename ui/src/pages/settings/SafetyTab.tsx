// 数据安全: full backups of the workspace and their restore.
import { useEffect, useState } from 'react';
import { invoke, openDialog } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import {
  backupDirectory,
  backupSizeLine,
  displayPath,
  folderOf,
  localTime,
  restoreConfirmText,
  type BackupRecord,
} from './settingsModel';

export const RESTORED_NOTICE = '恢复完成。请完全退出并重新启动 Quorvane 后逐项核对。';

export function SafetyTab() {
  const { workspace, act, busy, requireWorkspace, setToast } = useShell();
  const [latest, setLatest] = useState<BackupRecord | null>(null);
  const workspaceId = workspace?.id ?? null;

  useEffect(() => {
    let current = true;
    invoke<BackupRecord[]>('backup_list')
      .then((list) => current && setLatest(list[0] ?? null))
      .catch(() => current && setLatest(null));
    return () => {
      current = false;
    };
  }, [workspaceId]);

  const create = async () => {
    if (!requireWorkspace() || !workspace) return;
    const root = workspace.rootPath;
    await act(
      '创建备份',
      async () => {
        const record = await invoke<BackupRecord>('backup_create', {
          backupDirectory: backupDirectory(root),
          backupType: 'manual',
        });
        setLatest(record);
      },
      false,
    );
  };

  const restore = async () => {
    if (!requireWorkspace()) return;
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ multiple: false, filters: [{ name: 'Quorvane 完整备份', extensions: ['qvbackup'] }] });
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
      return;
    }
    const backupPath = Array.isArray(picked) ? picked[0] ?? null : picked;
    if (!backupPath) return;
    if (!window.confirm(restoreConfirmText(backupPath))) return;
    const ok = await act('恢复备份', () => invoke('backup_restore', { backupPath }));
    if (ok) window.alert(RESTORED_NOTICE);
  };

  const shownPath = latest ? displayPath(latest.filePath) : '';
  const copyPath = async () => {
    try {
      await navigator.clipboard.writeText(shownPath);
      setToast({ kind: 'success', text: '备份路径已复制' });
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
    }
  };

  return (
    <div className="settings-cards">
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">创建完整备份</h2>
          <p className="settings-card__text">包含数据库、平台元数据和工作区内受管文件；工作区外文件只保存引用。</p>
        </div>
        <button type="button" className="button button--primary" disabled={busy} onClick={() => void create()}>
          创建备份
        </button>
      </section>
      {latest ? (
        <section className="settings-card">
          <h2 className="settings-card__title">最近一次备份</h2>
            <p className="settings-card__path" data-testid="backup-path">
              {shownPath}
            </p>
            <p className="settings-card__text">
              {localTime(latest.createdAt)} · {backupSizeLine(latest)}
            </p>
            <div className="settings-actions">
              <button
                type="button"
                className="button"
                disabled={busy}
                onClick={() =>
                  void act('打开备份所在文件夹', () => invoke('reveal_file_in_explorer', { filePath: folderOf(latest.filePath) }), false)
                }
              >
                打开所在文件夹
              </button>
              <button type="button" className="button" onClick={() => void copyPath()}>
                复制路径
              </button>
            </div>
        </section>
      ) : null}
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">安全恢复</h2>
          <p className="settings-card__text">恢复前自动创建当前状态安全副本；恢复数据库和受管文件后需要重启应用核对。</p>
        </div>
        <button type="button" className="button" disabled={busy} onClick={() => void restore()}>
          选择备份并恢复
        </button>
      </section>
    </div>
  );
}
