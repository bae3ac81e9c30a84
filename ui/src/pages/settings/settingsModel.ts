// What the settings tabs show, as plain functions over the back end's replies.
import { qrSvgAddress } from '../../shell/qrCode';
import { joinPath, separatorOf } from '../../shell/paths';

export const APP_VERSION = '1.2.20';

// ---- files ---------------------------------------------------------------------------

export const IMPORT_MODE_KEY = 'fileImport.defaultMode';
export type ImportMode = 'ask' | 'copy' | 'move';
export const IMPORT_MODES: ReadonlyArray<{ id: ImportMode; label: string }> = [
  { id: 'ask', label: '每次询问' },
  { id: 'copy', label: '默认复制' },
  { id: 'move', label: '默认移动' },
];

// Anything but "copy" or "move" (a missing value included) asks each time.
export function readImportMode(value: unknown): ImportMode {
  return value === 'copy' || value === 'move' ? value : 'ask';
}

// ---- devices -------------------------------------------------------------------------

export interface PairedDevice {
  deviceId: string;
  name: string;
  pairedAt: string;
  lastSeenAt?: string | null;
}

export interface MobileSyncStatus {
  active: boolean;
  computerName: string;
  desktopDeviceId?: string;
  lanIp?: string | null;
  port?: number | null;
  pairingPayload?: string | null;
  confirmationCode?: string | null;
  pendingDevice?: { deviceId: string; name: string } | null;
  pairedDevices: PairedDevice[];
  error?: string | null;
}

export function failedSyncStatus(error: string): MobileSyncStatus {
  return { active: false, computerName: '本机', pairedDevices: [], error };
}

export function syncStateLine(status: MobileSyncStatus | null): string {
  if (status?.active) return `服务已开启 · ${status.lanIp ?? ''}:${status.port ?? ''}`;
  if (status?.error) return status.error;
  return '尚未开启';
}

// "（电脑地址 …）" when the address is known; the port only when it is known too.
export function computerAddressNote(status: MobileSyncStatus): string {
  if (!status.lanIp) return '';
  const port = typeof status.port === 'number' ? `:${status.port}` : '';
  return `（电脑地址 ${status.lanIp}${port}）`;
}

export const QR_DARK = '#19342f';
export const QR_LIGHT = '#ffffff';
export const QR_WIDTH = 540;

// The pairing payload as a QR code (level M, one module of margin), an SVG address.
export function qrImageAddress(payload: string): string {
  return qrSvgAddress(payload, { dark: QR_DARK, light: QR_LIGHT, width: QR_WIDTH });
}

// ---- AI ------------------------------------------------------------------------------

export const AI_MODELS: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'deepseek-v4-flash', label: 'Flash' },
  { id: 'deepseek-v4-pro', label: 'Pro' },
  { id: 'deepseek-v4-flash-vision-exp', label: 'Vision' },
];

export interface AiConfigurationView {
  provider: string;
  model: string;
  configured: boolean;
  maskedApiKey?: string | null;
}

export const ASSUMED_AI_CONFIGURATION: AiConfigurationView = {
  provider: 'deepseek',
  model: 'deepseek-v4-flash',
  configured: false,
};

export interface Balance {
  currency: string;
  totalBalance: string;
  toppedUpBalance: string;
  grantedBalance: string;
}

export interface ConnectionStatus {
  connected: boolean;
  isAvailable: boolean;
  balances: Balance[];
  checkedAt?: string;
}

export function currencySign(currency: string): string {
  if (currency === 'CNY') return '¥';
  if (currency === 'USD') return '$';
  return currency;
}

const MIB = 1024 * 1024;

// The disk space the old runtime takes, as the uninstall card names it.
export function runtimeSizeText(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '680 MB';
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  const mb = bytes / MIB;
  return mb >= 100 ? `${Math.round(mb)} MB` : `${mb.toFixed(1)} MB`;
}

export interface AiModuleView {
  filesPresent: boolean;
  runtimeBytes: unknown;
}

export function aiModuleView(status: unknown): AiModuleView {
  const s = typeof status === 'object' && status !== null ? (status as Record<string, unknown>) : {};
  return { filesPresent: s.filesPresent === true, runtimeBytes: s.runtimeBytes };
}

// ---- safety --------------------------------------------------------------------------

export interface BackupRecord {
  filePath: string;
  createdAt: string;
  sizeBytes: number;
  managedFileCount: number;
  externalReferenceCount: number;
  [key: string]: unknown;
}

// A long-path prefix is not for the teacher's eyes: "\\?\UNC\" becomes "\\", "\\?\" goes.
export function displayPath(path: string): string {
  if (path.startsWith('\\\\?\\UNC\\')) return '\\\\' + path.slice('\\\\?\\UNC\\'.length);
  if (path.startsWith('\\\\?\\')) return path.slice('\\\\?\\'.length);
  return path;
}

export function backupSizeLine(record: BackupRecord): string {
  const size = `${(record.sizeBytes / 1024).toFixed(1)} KB`;
  if (record.managedFileCount === 0 && record.externalReferenceCount === 0) return size;
  return `${size} · 受管文件 ${record.managedFileCount} 个 · 外部引用 ${record.externalReferenceCount} 个`;
}

// The folder "backups" inside the workspace's hidden data folder.
export function backupDirectory(rootPath: string): string {
  return joinPath(separatorOf(rootPath), rootPath, '.quorvane', 'backups');
}

// The folder that holds a file, by the path's own separator.
export function folderOf(path: string): string {
  const cut = path.lastIndexOf(separatorOf(path));
  if (cut < 0) return path;
  if (cut === 0) return path.slice(0, 1);
  return path.slice(0, cut);
}

export function restoreConfirmText(path: string): string {
  return `将从以下备份恢复：\n${path}\n影响范围：数据库、备注、待办、通知、关联关系和工作区内受管文件。工作区外源文件不会修改。继续？`;
}

// ---- times ---------------------------------------------------------------------------

export function localTime(stamp: string | null | undefined): string {
  if (!stamp) return '';
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return stamp;
  return date.toLocaleString('zh-CN', { hour12: false });
}
