// 桌宠助手, the pet's tab in the settings of the main window. The settings live in local
// storage, which both windows share; the pet window also hears of every change.
import { useEffect, useState } from 'react';
import { openDialog, invoke } from '../shell/bridge';
import { plainErrorText } from '../shell/errorText';
import { useShell } from '../shell/ShellContext';
import { listPets, markSelected, petWindow, previewAddress, selectPet, tellPet, type PetEntry } from './petCatalog';
import { isClockTime, pauseToday, readPaused, readPetSettings, resumeToday, writePetSettings, type PetSettings } from './petStore';
import { TEST_MESSAGES } from './reminders';
import './petSettings.css';

const REMINDER_KINDS: ReadonlyArray<{ key: keyof PetSettings; label: string }> = [
  { key: 'classReminderEnabled', label: '上课前 15 分钟' },
  { key: 'deadlineReminderEnabled', label: '待办截止前' },
  { key: 'eyeCareEnabled', label: '专注 50 分钟护眼' },
  { key: 'encouragementEnabled', label: '偶尔说句辛苦了' },
];

export function PetSettingsTab() {
  const { setToast } = useShell();
  const [settings, setSettings] = useState<PetSettings>(() => readPetSettings());
  const [paused, setPaused] = useState(() => readPaused());
  const [entries, setEntries] = useState<PetEntry[]>([]);
  const [working, setWorking] = useState<'import' | 'delete' | null>(null);

  const reload = () =>
    listPets()
      .then(setEntries)
      .catch(() => setEntries([]));
  useEffect(() => {
    void reload();
  }, []);

  const save = (changes: Partial<PetSettings>) => {
    const next = { ...settings, ...changes };
    if (!writePetSettings(next)) {
      setToast({ kind: 'error', text: '桌宠设置保存失败' });
      return;
    }
    setSettings(next);
    tellPet('pet://settings-changed', next);
    petWindow(next.enabled ? 'pet_window_show' : 'pet_window_hide');
    setToast({ kind: 'success', text: '桌宠设置已保存' });
  };

  const choose = async (entry: PetEntry) => {
    if (entry.selected || working) return;
    try {
      await selectPet(entry.id);
      setEntries((list) => markSelected(list, entry.id));
      petWindow('pet_window_show');
      setToast({ kind: 'success', text: '桌宠形象已切换' });
    } catch {
      setToast({ kind: 'error', text: '桌宠切换失败' });
    }
  };

  const importPack = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ title: '导入 Quorvane 桌宠包', multiple: false, filters: [{ name: '桌宠包', extensions: ['zip'] }] });
    } catch (e) {
      setToast({ kind: 'error', text: plainErrorText(e) || '桌宠包导入失败' });
      return;
    }
    const archivePath = Array.isArray(picked) ? picked[0] ?? null : picked;
    if (!archivePath) return;
    setWorking('import');
    try {
      const pet = await invoke<{ id: string; displayName?: string }>('pet_catalog_import', { archivePath });
      await reload();
      tellPet('pet://appearance-changed', { id: pet.id });
      petWindow('pet_window_show');
      setToast({ kind: 'success', text: `已导入并启用「${pet.displayName ?? pet.id}」` });
    } catch (e) {
      const text = e instanceof Error || typeof e === 'string' ? plainErrorText(e).trim() : '';
      setToast({ kind: 'error', text: text || '桌宠包导入失败' });
    } finally {
      setWorking(null);
    }
  };

  const remove = async (entry: PetEntry) => {
    if (!window.confirm(`确定删除自定义桌宠「${entry.displayName}」？`)) return;
    setWorking('delete');
    try {
      await invoke('pet_catalog_delete_custom', { id: entry.id });
      await reload();
      tellPet('pet://appearance-changed', {});
      setToast({ kind: 'success', text: '已删除自定义桌宠' });
    } catch {
      setToast({ kind: 'error', text: '删除自定义桌宠失败' });
    } finally {
      setWorking(null);
    }
  };

  const togglePause = () => {
    if (paused) {
      resumeToday();
      setPaused(false);
      tellPet('pet://resume-today', {});
      tellPet('pet://settings-changed', settings);
      setToast({ kind: 'success', text: '桌宠提醒已恢复' });
    } else {
      pauseToday();
      setPaused(true);
      tellPet('pet://pause-today', {});
      setToast({ kind: 'success', text: '桌宠提醒已暂停到明天' });
    }
  };

  const setQuiet = (key: 'quietStart' | 'quietEnd', value: string) => {
    if (isClockTime(value)) save({ [key]: value });
  };

  return (
    <div className="settings-cards">
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">启用桌宠助手</h2>
          <p className="settings-card__text">在桌面右下角显示当前桌宠，主窗口隐藏后仍可陪伴和提醒。</p>
        </div>
        <label className="settings-switch">
          <input
            type="checkbox"
            role="switch"
            aria-label="启用桌宠助手"
            checked={settings.enabled}
            onChange={(e) => save({ enabled: e.target.checked })}
          />
          <span className="settings-switch__track" aria-hidden="true" />
          <span className="settings-switch__text">{settings.enabled ? '已开启' : '已关闭'}</span>
        </label>
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">提醒类型</h2>
        <p className="settings-card__text">课程、待办、护眼和轻量陪伴均在本机判断，不调用大模型。</p>
        <div className="pet-checks">
          {REMINDER_KINDS.map((k) => (
            <label key={k.key} className="pet-check">
              <input type="checkbox" checked={settings[k.key] === true} onChange={(e) => save({ [k.key]: e.target.checked })} />
              {k.label}
            </label>
          ))}
        </div>
      </section>

      <section className="settings-card">
        <div className="settings-card__head">
          <h2 className="settings-card__title">桌宠形象</h2>
          <button type="button" className="button" disabled={working !== null} onClick={() => void importPack()}>
            {working === 'import' ? '正在导入…' : '导入桌宠包'}
          </button>
        </div>
        <p className="settings-card__text">官方桌宠：「哈哈」「发财」「小龙」。自定义包名称不可与官方重名；导入的个人桌宠可删除。</p>
        <ul className="pet-catalog">
          {entries.map((e) => (
            <li key={e.id} className={`pet-catalog__item${e.selected ? ' pet-catalog__item--selected' : ''}`}>
              <button
                type="button"
                className="pet-catalog__pick"
                aria-pressed={e.selected}
                disabled={working !== null}
                onClick={() => void choose(e)}
              >
                <img src={previewAddress(e.preview)} alt="" />
                <span className="pet-catalog__name">{e.displayName}</span>
                <span className="pet-catalog__kind">{e.custom ? '自定义桌宠' : '官方桌宠'}</span>
                {e.selected ? <span className="pet-catalog__badge">使用中</span> : null}
              </button>
              {e.custom ? (
                <button type="button" className="pet-catalog__delete" disabled={working !== null} onClick={() => void remove(e)}>
                  删除
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      </section>

      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">勿扰时间</h2>
          <p className="settings-card__text">勿扰期间不主动弹出课程、待办、护眼或陪伴气泡。</p>
        </div>
        <div className="pet-quiet">
          <label>
            <span>开始</span>
            <input type="time" aria-label="开始" value={settings.quietStart} onChange={(e) => setQuiet('quietStart', e.target.value)} />
          </label>
          <span aria-hidden="true">至</span>
          <label>
            <span>结束</span>
            <input type="time" aria-label="结束" value={settings.quietEnd} onChange={(e) => setQuiet('quietEnd', e.target.value)} />
          </label>
        </div>
      </section>

      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">今日提醒</h2>
          <p className="settings-card__text" data-testid="pet-pause-state">
            {paused ? '已暂停到明天，桌宠仍可手动显示。' : '提醒正常运行。'}
          </p>
        </div>
        <button type="button" className="button" onClick={togglePause}>
          {paused ? '恢复提醒' : '暂停到明天'}
        </button>
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">位置与显示</h2>
        <p className="settings-card__text">可拖动桌宠；恢复位置后回到主显示器右下角。</p>
        <div className="settings-actions">
          <button type="button" className="button" onClick={() => petWindow('pet_window_show')}>
            显示桌宠
          </button>
          <button type="button" className="button" onClick={() => petWindow('pet_window_hide')}>
            隐藏桌宠
          </button>
          <button type="button" className="button" onClick={() => petWindow('pet_window_reset_position')}>
            恢复位置
          </button>
        </div>
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">测试提醒</h2>
        <p className="settings-card__text">只演示气泡和按钮，不写入课程、待办或提醒账本。</p>
        <div className="settings-actions">
          {TEST_MESSAGES.map((t) => (
            <button
              key={t.message.id}
              type="button"
              className="button"
              onClick={() => {
                petWindow('pet_window_show');
                tellPet('pet://show-message', t.message);
              }}
            >
              {t.label}
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}
