// The dialogs every file page shares: the import choice (copy or move, with a stored
// default), the blocked item met during an import, and the same-name question of a
// copy or move.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import type { DialogFilter } from '../../shell/bridge';
import { invoke } from '../../shell/bridge';
import { readDefaultImportMode, storeDefaultImportMode } from './importMode';
import type { BlockedChoice, BlockedItem, ImportMode } from './importSources';
import { pickPaths } from './picker';
import type { ConflictAnswer, ConflictChoice } from './transferRecords';
import type { Ask } from './useAsk';
import './files.css';

function useEscape(onEscape: (() => void) | null): void {
  const ref = useRef(onEscape);
  ref.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && ref.current) {
        e.stopPropagation();
        ref.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

// A modal panel with a small heading over its title.
export function KickerDialog({
  kicker,
  title,
  label,
  onClose,
  closeLabel = '关闭',
  onBackdrop,
  className,
  children,
}: {
  kicker?: string;
  title: string;
  label?: string;
  onClose?: () => void;
  closeLabel?: string;
  onBackdrop?: () => void;
  className?: string;
  children?: ReactNode;
}) {
  const headingId = useId();
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    panel.current?.focus();
  }, []);
  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
    >
      <div
        ref={panel}
        className={`dialog file-dialog${className ? ' ' + className : ''}`}
        role="dialog"
        aria-modal="true"
        {...(label ? { 'aria-label': label } : { 'aria-labelledby': headingId })}
        tabIndex={-1}
      >
        <div className="dialog__head">
          <div>
            {kicker ? <p className="file-dialog__kicker">{kicker}</p> : null}
            <h2 id={headingId} className="dialog__title">
              {title}
            </h2>
          </div>
          {onClose ? (
            <button type="button" className="dialog__close" aria-label={closeLabel} onClick={onClose}>
              ×
            </button>
          ) : null}
        </div>
        <div className="dialog__body">{children}</div>
      </div>
    </div>
  );
}

export type SourceKind = 'files' | 'folder';

export interface ImportChoiceDialogProps {
  title?: string;
  sourceKind: SourceKind;
  multipleFiles?: boolean;
  fileFilters?: DialogFilter[];
  onClose: () => void;
  onSelected: (mode: ImportMode, paths: string[], sourceKind: SourceKind) => Promise<unknown> | unknown;
}

export function ImportChoiceDialog({
  title = '导入文件',
  sourceKind,
  multipleFiles = true,
  fileFilters,
  onClose,
  onSelected,
}: ImportChoiceDialogProps) {
  const [phase, setPhase] = useState<'reading' | 'asking' | 'picking'>('reading');
  const [mode, setMode] = useState<ImportMode>('copy');
  const [makeDefault, setMakeDefault] = useState(false);
  const [working, setWorking] = useState(false);
  const started = useRef(false);
  const callbacks = useRef({ onClose, onSelected });
  callbacks.current = { onClose, onSelected };

  const pick = async (chosen: ImportMode, storeDefault: boolean) => {
    const paths = await pickPaths(
      sourceKind === 'folder'
        ? { title: `${title}：选择文件夹`, directory: true, multiple: false }
        : { title: `${title}：选择文件`, directory: false, multiple: multipleFiles, filters: fileFilters },
    ).catch(() => null);
    if (!paths) {
      callbacks.current.onClose();
      return;
    }
    await callbacks.current.onSelected(chosen, paths, sourceKind);
    if (storeDefault) {
      await storeDefaultImportMode(invoke, chosen).catch((e: unknown) => console.warn('默认导入方式保存失败', e));
    }
  };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void readDefaultImportMode(invoke).then((stored) => {
      if (stored === 'ask') {
        setPhase('asking');
        return;
      }
      setPhase('picking');
      void pick(stored, false);
    });
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEscape(phase === 'asking' ? onClose : null);

  if (phase !== 'asking') return null;
  return (
    <KickerDialog kicker="文件来源" title={title} onClose={onClose} onBackdrop={onClose} className="import-choice">
      <p className="file-dialog__text">请选择本次导入采用复制还是移动。文件或文件夹已由“导入 +”菜单确定。</p>
      <fieldset className="import-choice__modes">
        <legend>导入方式</legend>
        {(
          [
            ['copy', '复制', '原位置保留文件，平台中生成一份副本'],
            ['move', '移动', '文件进入平台目录，原位置不再保留'],
          ] as const
        ).map(([value, label, hint]) => (
          <label key={value} className={`import-choice__mode${mode === value ? ' is-chosen' : ''}`}>
            <input type="radio" name="import-mode" value={value} checked={mode === value} onChange={() => setMode(value)} />
            <span className="import-choice__mode-label">{label}</span>
            <span className="import-choice__mode-hint">{hint}</span>
          </label>
        ))}
      </fieldset>
      <label className="import-choice__default">
        <input type="checkbox" checked={makeDefault} onChange={(e) => setMakeDefault(e.target.checked)} />
        <span>是否设置为默认</span>
      </label>
      <p className="file-dialog__hint">勾选后将使用本次方式，以后不再询问；可在“设置 → 文件与目录”中修改。</p>
      <div className="file-dialog__actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={working}
          onClick={() => {
            setWorking(true);
            void pick(mode, makeDefault).finally(() => setWorking(false));
          }}
        >
          {sourceKind === 'folder' ? '继续选择文件夹' : '继续选择文件'}
        </button>
      </div>
    </KickerDialog>
  );
}

export function BlockedItemDialog({
  info,
  onSkip,
  onSkipAll,
  onCancel,
}: {
  info: BlockedItem;
  onSkip: () => void;
  onSkipAll: () => void;
  onCancel: () => void;
}) {
  useEscape(onCancel);
  return (
    <KickerDialog title={`无法复制“${info.name}”`} label="无法复制文件" className="blocked-item">
      <p className="file-dialog__text">{info.message || '文件可能正在被其他程序打开，或当前无法读取。'}</p>
      <p className="file-dialog__hint">可以跳过该文件继续导入其余内容，或取消本次导入。</p>
      <div className="file-dialog__actions">
        <button type="button" className="button" onClick={onCancel}>
          取消
        </button>
        <button type="button" className="button" onClick={onSkip}>
          跳过
        </button>
        <button type="button" className="button button--primary" onClick={onSkipAll}>
          跳过全部
        </button>
      </div>
    </KickerDialog>
  );
}

export interface SameNameQuestion {
  fileName: string;
  folderName: string;
}

export function SameNameDialog({
  kicker,
  fileName,
  folderName,
  onAnswer,
}: {
  kicker: string;
  fileName: string;
  folderName: string;
  onAnswer: (answer: ConflictAnswer) => void;
}) {
  const [remember, setRemember] = useState(false);
  const choose = (choice: ConflictChoice) => onAnswer({ choice, remember });
  useEscape(() => choose('abort'));
  return (
    <KickerDialog kicker={kicker} title="目标中已有同名文件" className="same-name">
      <p className="file-dialog__text">
        “{fileName}”已存在于“{folderName}”。请选择处理方式。
      </p>
      <label className="import-choice__default">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        <span>对之后的冲突使用相同选择</span>
      </label>
      <div className="file-dialog__actions">
        <button type="button" className="button" onClick={() => choose('abort')}>
          取消
        </button>
        <button type="button" className="button" onClick={() => choose('skip')}>
          跳过
        </button>
        <button type="button" className="button" onClick={() => choose('keepBoth')}>
          保留两者
        </button>
        <button type="button" className="button button--primary" onClick={() => choose('overwrite')}>
          覆盖
        </button>
      </div>
    </KickerDialog>
  );
}

// The questions an import or a transfer asks on its way, each shown while it waits for
// its answer.
export function TransferQuestions({
  kicker,
  blocked,
  sameName,
}: {
  kicker: string;
  blocked: Ask<BlockedItem, BlockedChoice>;
  sameName: Ask<SameNameQuestion, ConflictAnswer>;
}) {
  return (
    <>
      {blocked.question ? (
        <BlockedItemDialog
          info={blocked.question}
          onSkip={() => blocked.answer('skip')}
          onSkipAll={() => blocked.answer('skip_all')}
          onCancel={() => blocked.answer('cancel')}
        />
      ) : null}

      {sameName.question ? (
        <SameNameDialog
          kicker={kicker}
          fileName={sameName.question.fileName}
          folderName={sameName.question.folderName}
          onAnswer={sameName.answer}
        />
      ) : null}
    </>
  );
}
