// 文件与目录: the main workspace and how imports treat the chosen files.
import { useEffect, useState } from 'react';
import { invoke } from '../../shell/bridge';
import { useShell } from '../../shell/ShellContext';
import { IMPORT_MODE_KEY, IMPORT_MODES, readImportMode, type ImportMode } from './settingsModel';

export function FilesTab() {
  const { workspace, act, busy, setWorkspaceDialog } = useShell();
  const [mode, setMode] = useState<ImportMode>('ask');
  const workspaceId = workspace?.id ?? null;

  useEffect(() => {
    let current = true;
    invoke<{ value: unknown } | null>('setting_get', { key: IMPORT_MODE_KEY })
      .then((entry) => current && setMode(readImportMode(entry?.value)))
      .catch(() => current && setMode('ask'));
    return () => {
      current = false;
    };
  }, [workspaceId]);

  const choose = async (next: ImportMode) => {
    const previous = mode;
    setMode(next);
    const ok = await act('保存导入方式', () => invoke('setting_set', { key: IMPORT_MODE_KEY, value: next }), false);
    if (!ok) setMode(previous);
  };

  return (
    <div className="settings-cards">
      <section className="settings-card">
        <h2 className="settings-card__title">主工作区</h2>
        <p className="settings-card__path">{workspace?.rootPath ?? '尚未设置'}</p>
        <div className="settings-actions">
          <button type="button" className="button" onClick={() => setWorkspaceDialog(true)}>
            设置/重新打开
          </button>
        </div>
      </section>
      <section className="settings-card">
        <h2 className="settings-card__title">文件导入方式</h2>
        <p className="settings-card__text">
          文件或文件夹由各模块的“导入 +”菜单选择；默认方式保存后，所有模块直接使用复制或移动，不再主动询问。
        </p>
        <label className="settings-field">
          <span>文件导入方式</span>
          <select
            aria-label="文件导入方式"
            value={mode}
            disabled={busy}
            onChange={(e) => void choose(e.target.value as ImportMode)}
          >
            {IMPORT_MODES.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      </section>
    </div>
  );
}
