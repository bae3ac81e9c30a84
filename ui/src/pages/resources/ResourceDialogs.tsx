// The resource page's dialogs: one name dialog for new and renamed categories, folders
// and items, and the phone transfer dialog with its QR code.
import { useEffect, useRef, useState } from 'react';
import { qrSvgAddress } from '../../shell/qrCode';
import { KickerDialog } from '../files/FileDialogs';

export const QR_DARK = '#1a1a1a';
export const QR_LIGHT = '#ffffff';
export const QR_WIDTH = 512;

// The upload address as a QR code (level M, one module of margin), an SVG address.
export function uploadQrAddress(url: string): string {
  return qrSvgAddress(url, { dark: QR_DARK, light: QR_LIGHT, width: QR_WIDTH });
}

export interface NameDialogForm {
  title: string;
  label: string;
  placeholder?: string;
  hint: string;
  submitLabel: string;
  initial: string;
  // The submit button waits for a non-blank name.
  requireText?: boolean;
}

// Submitting answers an error line to show, or null when the dialog may close.
export function ResourceNameDialog({
  form,
  busy,
  onSubmit,
  onClose,
}: {
  form: NameDialogForm;
  busy: boolean;
  onSubmit: (name: string) => Promise<string | null>;
  onClose: () => void;
}) {
  const [name, setName] = useState(form.initial);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  const submit = async () => {
    if (busy) return;
    const problem = await onSubmit(name);
    if (problem) setError(problem);
    else onClose();
  };
  return (
    <KickerDialog kicker="资源" title={form.title} onClose={onClose} onBackdrop={onClose}>
      <form
        className="name-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label className="name-form__field">
          <span>{form.label}</span>
          <input ref={input} value={name} placeholder={form.placeholder} onChange={(e) => setName(e.target.value)} />
        </label>
        <p className="name-form__hint">{form.hint}</p>
        {error ? (
          <p className="name-form__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="file-dialog__actions">
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="button button--primary" disabled={busy || (form.requireText === true && name.trim() === '')}>
            {form.submitLabel}
          </button>
        </div>
      </form>
    </KickerDialog>
  );
}

export interface MobileUploadStatus {
  active?: boolean;
  uploadUrl?: string | null;
  lanIp?: string | null;
  port?: number | null;
  sessionUploadCount?: number | null;
  error?: string | null;
  [key: string]: unknown;
}

export function PhoneTransferDialog({
  status,
  qr,
  message,
  busy,
  onStart,
  onStop,
  onClose,
}: {
  status: MobileUploadStatus | null;
  qr: string | null;
  message: string | null;
  busy: boolean;
  onStart: () => void;
  onStop: () => void;
  onClose: () => void;
}) {
  const active = status?.active === true;
  const error = typeof status?.error === 'string' && status.error.trim() !== '' ? status.error : null;
  return (
    <KickerDialog kicker="资源" title="手机文件传输" onClose={onClose} onBackdrop={onClose} className="phone-transfer">
      <div className="phone-transfer__body">
        <div className="phone-transfer__code">
          {active && qr ? (
            <img src={qr} alt="手机上传二维码" width={QR_WIDTH} height={QR_WIDTH} />
          ) : (
            <div className="phone-transfer__off">
              <p>{message ?? error ?? '手机文件传输默认关闭，需要时再手动开启。'}</p>
              <button type="button" className="button button--primary" disabled={busy} onClick={onStart}>
                {error || message ? '重新尝试' : '开启手机文件传输'}
              </button>
            </div>
          )}
          {active && status?.lanIp ? (
            <div className="phone-transfer__on">
              <p>
                上传地址：{status.lanIp}:{status.port ?? ''}（仅限当前局域网）
              </p>
              <button type="button" className="button" disabled={busy} onClick={onStop}>
                关闭手机文件传输
              </button>
            </div>
          ) : null}
        </div>
        <div className="phone-transfer__guide">
          <h3>使用说明</h3>
          <ol>
            <li>手机与电脑连接同一网络</li>
            <li>使用手机系统相机扫码，并在浏览器中打开</li>
            <li>在手机页面上传图片、视频或文件</li>
            <li>上传后将进入手机文件传输</li>
          </ol>
          <p className="phone-transfer__count">
            本次已上传成功 <strong>{status?.sessionUploadCount ?? 0}</strong> 个文件
          </p>
        </div>
      </div>
    </KickerDialog>
  );
}
