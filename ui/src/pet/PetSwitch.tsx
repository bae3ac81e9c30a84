// The quick pet switch of the main window's top bar.
import { useRef, useState } from 'react';
import { Icon } from '../shell/icons';
import { useShell } from '../shell/ShellContext';
import { listPets, markSelected, previewAddress, selectPet, type PetEntry } from './petCatalog';
import { useDismiss } from '../shell/useDismiss';
import './petSettings.css';

export function PetSwitch() {
  const { go } = useShell();
  const [open, setOpen] = useState(false);
  const [entries, setEntries] = useState<PetEntry[] | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useDismiss(open, box, () => setOpen(false));

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    setEntries(null);
    setNote(null);
    listPets()
      .then(setEntries)
      .catch(() => {
        setEntries([]);
        setNote('桌宠列表读取失败，请到设置页重试。');
      });
  };

  const choose = async (entry: PetEntry) => {
    if (entry.selected) return;
    try {
      await selectPet(entry.id);
      setEntries((list) => (list ? markSelected(list, entry.id) : list));
      setOpen(false);
    } catch {
      setNote('桌宠切换失败，请到设置页重试。');
    }
  };

  return (
    <div className="pet-switch" ref={box}>
      <button
        type="button"
        className="topbar-button pet-switch__button"
        aria-label="快速切换桌宠"
        title="快速切换桌宠"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
      >
        <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round">
          <path d="M6.5 10.5c0-3.3 2.5-5.5 5.5-5.5s5.5 2.2 5.5 5.5v3a5.5 5.5 0 0 1-11 0z" />
          <path d="M7 7.5L5 4.5M17 7.5l2-3" />
          <circle cx="10" cy="11.5" r="0.6" fill="currentColor" />
          <circle cx="14" cy="11.5" r="0.6" fill="currentColor" />
          <path d="M10.5 14.5c.9.7 2.1.7 3 0" />
        </svg>
      </button>
      {open ? (
        <div className="theme-menu pet-switch__menu" role="menu" aria-label="选择桌宠">
          <div className="theme-menu__head">
            <strong>选择桌宠</strong>
            <span>切换后立即应用</span>
          </div>
          {entries === null ? <p className="pet-switch__note">正在读取桌宠…</p> : null}
          {note ? <p className="pet-switch__note pet-switch__note--error">{note}</p> : null}
          {entries && entries.length > 0 ? (
            <ul className="theme-menu__list">
              {entries.map((e) => (
                <li key={e.id}>
                  <button
                    type="button"
                    role="menuitemradio"
                    aria-checked={e.selected}
                    className={`theme-menu__item${e.selected ? ' is-current' : ''}`}
                    onClick={() => void choose(e)}
                  >
                    <img className="pet-switch__preview" src={previewAddress(e.preview)} alt="" />
                    <span className="theme-menu__text">
                      <span className="theme-menu__name">{e.displayName}</span>
                    </span>
                    <span className="theme-menu__check" aria-hidden="true">
                      {e.selected ? <Icon name="check" size={18} /> : null}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
          <button
            type="button"
            className="pet-switch__manage"
            onClick={() => {
              setOpen(false);
              go('settings', '/settings/pet');
            }}
          >
            管理与导入桌宠
          </button>
        </div>
      ) : null}
    </div>
  );
}
