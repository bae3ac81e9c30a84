// A button whose click runs an asynchronous action unless one is pending: a spinner and
// the pending label meanwhile, then the success or error label for 1.4 s.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export const RESULT_SHOWN_MS = 1400;

type Phase = 'idle' | 'pending' | 'success' | 'error';

export interface StatefulButtonProps {
  onAction: () => Promise<unknown> | unknown;
  children: ReactNode;
  pendingLabel?: string;
  successLabel?: string;
  errorLabel?: string;
  className?: string;
  disabled?: boolean;
}

export function StatefulButton({
  onAction,
  children,
  pendingLabel = '正在处理…',
  successLabel = '已完成',
  errorLabel = '请重试',
  className,
  disabled,
}: StatefulButtonProps) {
  const [phase, setPhase] = useState<Phase>('idle');
  const running = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const run = async () => {
    if (running.current) return;
    running.current = true;
    setPhase('pending');
    let outcome: Phase;
    try {
      outcome = (await onAction()) === false ? 'error' : 'success';
    } catch {
      outcome = 'error';
    }
    running.current = false;
    if (!mounted.current) return;
    setPhase(outcome);
    timer.current = setTimeout(() => mounted.current && setPhase('idle'), RESULT_SHOWN_MS);
  };

  const pending = phase === 'pending';
  return (
    <button
      type="button"
      className={`button stateful-button stateful-button--${phase}${className ? ' ' + className : ''}`}
      disabled={disabled || pending}
      aria-busy={pending}
      onClick={() => void run()}
    >
      {pending ? <span className="stateful-button__spinner" aria-hidden="true" /> : null}
      {pending ? pendingLabel : phase === 'success' ? successLabel : phase === 'error' ? errorLabel : children}
    </button>
  );
}
