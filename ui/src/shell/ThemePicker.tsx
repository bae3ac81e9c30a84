// The theme menu of the top bar: choosing applies at once and is saved.
import { useRef, useState } from 'react';
import { Icon } from './icons';
import type { ThemeDefinition, ThemeId } from './themes';
import { useDismiss } from './useDismiss';

export function ThemePicker({
  themes,
  current,
  onChoose,
}: {
  themes: ThemeDefinition[];
  current: ThemeDefinition;
  onChoose: (id: ThemeId) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useDismiss(open, box, () => setOpen(false));

  return (
    <div className="theme-picker" ref={box}>
      <button
        type="button"
        className="topbar-button theme-picker__button"
        aria-label={`选择主题，当前为${current.name}`}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={themes.length < 2}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="palette" size={20} />
        <span className="theme-picker__swatch" style={{ background: current.previewColors[0] }} />
      </button>
      {open ? (
        <div className="theme-menu" role="menu" aria-label="选择主题">
          <div className="theme-menu__head">
            <strong>选择主题</strong>
            <span>立即应用并自动保存</span>
          </div>
          <ul className="theme-menu__list">
            {themes.map((t) => (
              <li key={t.id}>
                <button
                  type="button"
                  role="menuitemradio"
                  aria-checked={t.id === current.id}
                  className={`theme-menu__item${t.id === current.id ? ' is-current' : ''}`}
                  data-theme-option={t.id}
                  onClick={() => {
                    setOpen(false);
                    if (t.id !== current.id) onChoose(t.id);
                  }}
                >
                  <span className="theme-menu__colors" aria-hidden="true">
                    {t.previewColors.slice(0, 3).map((c) => (
                      <span key={c} style={{ background: c }} />
                    ))}
                  </span>
                  <span className="theme-menu__text">
                    <span className="theme-menu__name">{t.name}</span>
                    <span className="theme-menu__description">{t.description}</span>
                  </span>
                  <span className="theme-menu__check" aria-hidden="true">
                    {t.id === current.id ? <Icon name="check" size={18} /> : null}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
