import { describe, expect, it } from 'vitest';
import {
  backupDirectory,
  backupSizeLine,
  computerAddressNote,
  currencySign,
  displayPath,
  failedSyncStatus,
  folderOf,
  qrImageAddress,
  readImportMode,
  runtimeSizeText,
  syncStateLine,
  type BackupRecord,
  type MobileSyncStatus,
} from './settingsModel';

describe('file import mode', () => {
  it.each([
    ['copy', 'copy'],
    ['move', 'move'],
    ['ask', 'ask'],
    ['duplicate', 'ask'],
    [null, 'ask'],
    [undefined, 'ask'],
    [1, 'ask'],
  ])('%s reads as %s', (stored, mode) => {
    expect(readImportMode(stored)).toBe(mode);
  });
});

describe('runtime size of the old AI runtime', () => {
  it.each([
    [734_003_200, '700 MB'],
    [52_428_800, '50.0 MB'],
    [0, '680 MB'],
    [undefined, '680 MB'],
    [300, '1 KB'],
    [512_000, '500 KB'],
    [104_857_600, '100 MB'],
    [99.96 * 1024 * 1024, '100.0 MB'],
  ])('%s bytes show %s', (bytes, text) => {
    expect(runtimeSizeText(bytes)).toBe(text);
  });
});

describe('backup card', () => {
  it.each([
    ['\\\\?\\UNC\\server\\share\\b.qvbackup', '\\\\server\\share\\b.qvbackup'],
    ['\\\\?\\D:\\Work\\b.qvbackup', 'D:\\Work\\b.qvbackup'],
    ['/home/t/Work/.quorvane/backups/b.qvbackup', '/home/t/Work/.quorvane/backups/b.qvbackup'],
  ])('path %s shows as %s', (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });

  const record = (sizeBytes: number, managedFileCount: number, externalReferenceCount: number): BackupRecord => ({
    filePath: '/w/b.qvbackup',
    createdAt: '2026-01-01T00:00:00.000Z',
    sizeBytes,
    managedFileCount,
    externalReferenceCount,
  });
  it.each([
    [record(2048, 0, 0), '2.0 KB'],
    [record(1536, 3, 0), '1.5 KB · 受管文件 3 个 · 外部引用 0 个'],
    [record(100, 0, 2), '0.1 KB · 受管文件 0 个 · 外部引用 2 个'],
  ])('size line %#', (r, line) => {
    expect(backupSizeLine(r)).toBe(line);
  });

  it('puts backups into the hidden data folder and reveals the folder of a backup', () => {
    expect(backupDirectory('/home/t/Quorvane Work/')).toBe('/home/t/Quorvane Work/.quorvane/backups');
    expect(backupDirectory('D:\\Quorvane Work')).toBe('D:\\Quorvane Work\\.quorvane\\backups');
    expect(folderOf('/home/t/W/.quorvane/backups/a\\b.qvbackup')).toBe('/home/t/W/.quorvane/backups');
    expect(folderOf('D:\\W\\b.qvbackup')).toBe('D:\\W');
    expect(folderOf('/b.qvbackup')).toBe('/');
  });
});

describe('phone sync lines', () => {
  const base: MobileSyncStatus = { active: false, computerName: 'PC', pairedDevices: [] };
  it.each([
    [{ ...base, active: true, lanIp: '192.168.1.5', port: 45873 }, '服务已开启 · 192.168.1.5:45873'],
    [{ ...base, error: '端口被占用' }, '端口被占用'],
    [base, '尚未开启'],
    [failedSyncStatus('此操作需要工作区'), '此操作需要工作区'],
  ])('state line %#', (status, line) => {
    expect(syncStateLine(status)).toBe(line);
  });

  it.each([
    [{ ...base, lanIp: '10.0.0.2', port: 45873 }, '（电脑地址 10.0.0.2:45873）'],
    [{ ...base, lanIp: '10.0.0.2', port: null }, '（电脑地址 10.0.0.2）'],
    [{ ...base, port: 45873 }, ''],
  ])('address note %#', (status, note) => {
    expect(computerAddressNote(status)).toBe(note);
  });

  it('a failed read stands for a computer without the service', () => {
    expect(failedSyncStatus('x')).toEqual({ active: false, computerName: '本机', pairedDevices: [], error: 'x' });
  });

  it('draws the pairing payload as a QR code with one module of margin in the given colours', () => {
    const svg = decodeURIComponent(qrImageAddress('{"p":"qv-lan-sync/1.0","t":"abc"}').split(',')[1] ?? '');
    expect(svg).toContain('width="540"');
    expect(svg).toContain('fill="#19342f"');
    expect(svg).toContain('fill="#ffffff"');
    const size = Number(/viewBox="0 0 (\d+) /.exec(svg)?.[1]);
    // Version 3 at level M holds these 34 bytes: 29 modules plus the margin on both sides.
    expect(size).toBe(31);
    // The finder pattern's corner sits at the margin.
    expect(svg).toContain('M1 1h1v1h-1z');
    expect(svg).not.toContain('M0 0h1');
  });
});

describe('balances', () => {
  it.each([
    ['CNY', '¥'],
    ['USD', '$'],
    ['EUR', 'EUR'],
  ])('%s shows %s', (code, sign) => {
    expect(currencySign(code)).toBe(sign);
  });
});
