// 手机联动: pairing phones over the local network and the list of authorised phones.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import {
  computerAddressNote,
  failedSyncStatus,
  localTime,
  qrImageAddress,
  syncStateLine,
  type MobileSyncStatus,
  type PairedDevice,
} from './settingsModel';

export const SYNC_POLL_MS = 2000;

export function DevicesTab() {
  const { workspace, requireWorkspace, setToast } = useShell();
  const [status, setStatus] = useState<MobileSyncStatus | null>(null);
  const [pairing, setPairing] = useState(false);
  const [qrDropped, setQrDropped] = useState(false);
  const hasWorkspace = workspace !== null;
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const show = useCallback((next: MobileSyncStatus) => {
    if (!alive.current) return;
    setStatus(next);
    if (next.pairingPayload) setQrDropped(false);
  }, []);

  const readStatus = useCallback(async () => {
    try {
      show(await invoke<MobileSyncStatus>('mobile_sync_status'));
    } catch (e) {
      show(failedSyncStatus(errorText(e)));
    }
  }, [show]);

  useEffect(() => {
    if (!hasWorkspace) {
      setStatus(null);
      return undefined;
    }
    void readStatus();
    const timer = window.setInterval(() => void readStatus(), SYNC_POLL_MS);
    return () => window.clearInterval(timer);
  }, [hasWorkspace, workspace?.id, readStatus]);

  const call = async (work: () => Promise<MobileSyncStatus>, success?: string): Promise<boolean> => {
    try {
      show(await work());
      if (success) setToast({ kind: 'success', text: success });
      return true;
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
      return false;
    }
  };

  const startPairing = async () => {
    if (!requireWorkspace()) return;
    setPairing(true);
    try {
      if (await call(() => invoke<MobileSyncStatus>('mobile_sync_pairing_start'))) await readStatus();
    } finally {
      if (alive.current) setPairing(false);
    }
  };

  const cancelPairing = async () => {
    if (await call(() => invoke<MobileSyncStatus>('mobile_sync_pairing_cancel'))) setQrDropped(true);
  };

  const confirmDevice = (deviceId: string) =>
    void call(() => invoke<MobileSyncStatus>('mobile_sync_pairing_confirm', { deviceId }), '手机授权已确认');

  const removeDevice = (device: PairedDevice) => {
    if (!window.confirm(`解除“${device.name}”的手机联动授权？解除后该手机必须重新扫码才能同步。`)) return;
    void call(() => invoke<MobileSyncStatus>('mobile_sync_device_remove', { deviceId: device.deviceId }), '手机授权已解除');
  };

  const payload = !qrDropped ? status?.pairingPayload ?? null : null;
  const qr = useMemo(() => {
    if (!payload) return null;
    try {
      return qrImageAddress(payload);
    } catch {
      return null;
    }
  }, [payload]);
  const pending = status?.pendingDevice ?? null;
  const code = status?.confirmationCode ?? '';

  return (
    <div className="settings-cards">
      <section className="settings-card">
        <h2 className="settings-card__title">局域网直连同步</h2>
        <p className="settings-card__text">
          无需账号和云服务器。手机与电脑在同一 Wi-Fi 时，可同步待办、课表快照、通知和班级现场记录。
        </p>
        <p className="settings-card__state" data-testid="sync-state">
          {status ? syncStateLine(status) : '尚未开启'}
        </p>
        <div className="settings-actions">
          <button
            type="button"
            className="button button--primary"
            disabled={pairing || !hasWorkspace}
            onClick={() => void startPairing()}
          >
            {status?.pairingPayload ? '刷新二维码' : '配对新手机'}
          </button>
        </div>
      </section>

      {payload && qr && status ? (
        <section className="settings-card settings-pairing">
          <div className="settings-pairing__text">
            <h2 className="settings-card__title">使用 Quorvane 手机端扫码</h2>
            <p className="settings-card__text">
              二维码约两分钟有效，只能用于本次授权。手机须与本机同一 Wi‑Fi
              {computerAddressNote(status)}
              ；若手机提示超时/canceled，请刷新二维码，并检查 Windows 防火墙是否允许 Quorvane。
            </p>
            <p className="settings-code" aria-label={`配对确认码 ${code}`}>
              {code}
            </p>
            <div className="settings-actions">
              <button type="button" className="button" onClick={() => void cancelPairing()}>
                取消配对
              </button>
            </div>
          </div>
          <img className="settings-pairing__qr" src={qr} alt="配对二维码" width={270} height={270} />
        </section>
      ) : null}

      {pending ? (
        <section className="settings-card settings-card--accent">
          <h2 className="settings-card__title">确认授权：{pending.name}</h2>
          <p className="settings-card__text">核对手机显示的六位码。只有点击“确认一致并授权”后，手机才能读取或写入数据。</p>
          <p className="settings-code" aria-label={`配对确认码 ${code}`}>
            {code}
          </p>
          <div className="settings-actions">
            <button type="button" className="button button--primary" onClick={() => confirmDevice(pending.deviceId)}>
              确认一致并授权
            </button>
            <button type="button" className="button" onClick={() => void cancelPairing()}>
              不是我的手机
            </button>
          </div>
        </section>
      ) : null}

      <section className="settings-card">
        <h2 className="settings-card__title">已授权设备</h2>
        {status && status.pairedDevices.length > 0 ? (
          <ul className="settings-list">
            {status.pairedDevices.map((d) => (
              <li key={d.deviceId} className="settings-list__item">
                <div>
                  <strong>{d.name}</strong>
                  <span className="settings-list__meta">
                    配对于 {localTime(d.pairedAt)}
                    {d.lastSeenAt ? ` · 最近连接 ${localTime(d.lastSeenAt)}` : ''}
                  </span>
                </div>
                <button type="button" className="button" onClick={() => removeDevice(d)}>
                  解除授权
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <p className="settings-card__text">尚未配对手机。配对后，同一局域网内会自动尝试同步。</p>
        )}
      </section>

      <p className="settings-note">
        安全说明：二维码只含一次性的随机令牌；每台手机使用独立的凭据，可随时解除授权；手机不能覆盖或删除电脑上的文件。
      </p>
    </div>
  );
}
