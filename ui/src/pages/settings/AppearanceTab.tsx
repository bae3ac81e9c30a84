// 外观: theme, reduced motion, the homeroom role and the interface scale.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../shell/bridge';
import { usePreferences } from '../../shell/PreferencesContext';
import type { Preferences } from '../../shell/preferences';
import { applyUiScale, normalizeUiScale, UI_SCALE_MAX, UI_SCALE_MIN, UI_SCALE_STEP } from '../../shell/scale';
import { useShell } from '../../shell/ShellContext';
import { offeredThemes, type ThemeId } from '../../shell/themes';

export const SCALE_SAVE_DELAY_MS = 280;

function Switch({ label, on, text, onChange }: { label: string; on: boolean; text: string; onChange: (on: boolean) => void }) {
  return (
    <label className="settings-switch">
      <input type="checkbox" role="switch" aria-label={label} checked={on} onChange={(e) => onChange(e.target.checked)} />
      <span className="settings-switch__track" aria-hidden="true" />
      <span className="settings-switch__text">{text}</span>
    </label>
  );
}

export function AppearanceTab() {
  const { workspace, act } = useShell();
  const { preferences, updatePreferences } = usePreferences();
  const themes = offeredThemes();
  const [scale, setScale] = useState(100);
  const saved = useRef(100);
  const timer = useRef<number | null>(null);
  const workspaceId = workspace?.id ?? null;

  useEffect(() => {
    let current = true;
    invoke<{ value: unknown } | null>('setting_get', { key: 'uiScale' })
      .then((entry) => normalizeUiScale(entry?.value))
      .catch(() => 100)
      .then((value) => {
        if (!current) return;
        saved.current = value;
        setScale(value);
        applyUiScale(document.documentElement, value);
      });
    return () => {
      current = false;
    };
  }, [workspaceId]);

  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );

  const change = (title: string, changes: Partial<Preferences>) =>
    void act(`保存“${title}”`, () => updatePreferences(changes), false);

  const slide = (value: number) => {
    const next = normalizeUiScale(value);
    setScale(next);
    applyUiScale(document.documentElement, next);
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      if (next === saved.current) return;
      void act('保存“界面缩放”', () => invoke('setting_set', { key: 'uiScale', value: next }), false).then((ok) => {
        if (ok) {
          saved.current = next;
        } else {
          setScale(saved.current);
          applyUiScale(document.documentElement, saved.current);
        }
      });
    }, SCALE_SAVE_DELAY_MS);
  };

  return (
    <div className="settings-cards">
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">视觉主题</h2>
        </div>
        <select
          aria-label="视觉主题"
          value={preferences.themeId}
          onChange={(e) => change('视觉主题', { themeId: e.target.value as ThemeId })}
        >
          {themes.map((t) => (
            <option key={t.id} value={t.id}>
              {t.name}
            </option>
          ))}
        </select>
      </section>
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">减少动画</h2>
          <p className="settings-card__text">关闭樱花飘落、页面淡入和列表位移动画。</p>
        </div>
        <Switch
          label="减少动画"
          on={preferences.reducedMotion}
          text={preferences.reducedMotion ? '已减少' : '正常动画'}
          onChange={(on) => change('减少动画', { reducedMotion: on })}
        />
      </section>
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">班主任身份</h2>
          <p className="settings-card__text">非班主任教师可隐藏左侧“班主任”一级模块。</p>
        </div>
        <Switch
          label="班主任身份"
          on={preferences.homeroomEnabled}
          text={preferences.homeroomEnabled ? '班主任' : '非班主任'}
          onChange={(on) => change('班主任身份', { homeroomEnabled: on })}
        />
      </section>
      <section className="settings-card settings-row">
        <div>
          <h2 className="settings-card__title">界面缩放</h2>
          <p className="settings-card__text">拖动可在 80%–120% 之间调节。小于 100% 适合大屏多看内容。</p>
        </div>
        <div className="settings-scale">
          <input
            type="range"
            aria-label="界面缩放"
            min={UI_SCALE_MIN}
            max={UI_SCALE_MAX}
            step={UI_SCALE_STEP}
            value={scale}
            onChange={(e) => slide(Number(e.target.value))}
          />
          <output>{scale}%</output>
        </div>
      </section>
    </div>
  );
}
