// The dialog frame all pages share: a modal panel over a backdrop. When dismissible,
// "×", Escape and a press on the backdrop itself close it.
import { useEffect, useId, useRef, type ReactNode } from 'react';

export interface DialogProps {
  title: string;
  onClose?: () => void;
  dismissible?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Dialog({ title, onClose, dismissible = true, className, children }: DialogProps) {
  const headingId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const canClose = dismissible && onClose !== undefined;

  useEffect(() => {
    if (!canClose) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose?.();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [canClose, onClose]);

  useEffect(() => {
    panel.current?.focus();
  }, []);

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (canClose && e.target === e.currentTarget) onClose?.();
      }}
    >
      <div
        ref={panel}
        className={`dialog${className ? ' ' + className : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
      >
        <div className="dialog__head">
          <h2 id={headingId} className="dialog__title">
            {title}
          </h2>
          {canClose ? (
            <button type="button" className="dialog__close" aria-label="关闭" onClick={onClose}>
              ×
            </button>
          ) : null}
        </div>
        <div className="dialog__body">{children}</div>
      </div>
    </div>
  );
}
