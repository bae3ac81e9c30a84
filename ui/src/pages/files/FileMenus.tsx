// The two menu buttons of the file pages: "导入 +" and "新建 +". A menu closes on a
// press outside it or on Escape.
import { useRef, useState } from 'react';
import type { SourceKind } from './FileDialogs';
import { useDismiss } from '../../shell/useDismiss';
import './files.css';

export type NewItemKind = 'folder' | 'document' | 'presentation' | 'spreadsheet' | 'text';

function MenuButton<T extends string>({
  label,
  items,
  disabled,
  onChoose,
}: {
  label: string;
  items: readonly (readonly [T, string])[];
  disabled?: boolean;
  onChoose: (value: T) => void;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useDismiss(open, root, () => setOpen(false));
  return (
    <div className="file-menu" ref={root}>
      <button
        type="button"
        className="button file-menu__button"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        {label} <span aria-hidden="true">+</span>
      </button>
      {open ? (
        <div className="file-menu__list" role="menu">
          {items.map(([value, text]) => (
            <button
              key={value}
              type="button"
              role="menuitem"
              className="file-menu__item"
              onClick={() => {
                setOpen(false);
                onChoose(value);
              }}
            >
              {text}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

const IMPORT_ITEMS = [
  ['files', '导入文件'],
  ['folder', '导入文件夹'],
] as const;

const NEW_ITEMS = [
  ['folder', '新建文件夹'],
  ['document', 'Word 文档'],
  ['presentation', 'PPT 演示'],
  ['spreadsheet', 'Excel 表格'],
  ['text', '文本 TXT'],
] as const;

export function FileMenus({
  disabled,
  onImport,
  onNew,
}: {
  disabled?: boolean;
  onImport: (kind: SourceKind) => void;
  onNew: (kind: NewItemKind) => void;
}) {
  return (
    <div className="file-menus">
      <MenuButton label="导入" items={IMPORT_ITEMS} disabled={disabled} onChoose={onImport} />
      <MenuButton label="新建" items={NEW_ITEMS} disabled={disabled} onChoose={onNew} />
    </div>
  );
}
