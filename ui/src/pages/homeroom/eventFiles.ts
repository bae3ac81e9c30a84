// Files of student events: attachments copied into the workspace, and the ZIP package
// of an event export.
import JSZip from 'jszip';
import { invoke, replyBytes } from '../../shell/bridge';
import { saveExportFile } from '../../shell/exportFile';
import { joinPath, separatorOf, trimTrailingSeparators } from '../../shell/paths';
import { buildXlsx } from '../../shell/xlsx';
import { nowTimestamp, type HomeroomStudent } from '../../documents/homeroom';
import { attachmentEntryName, eventExportRows, eventPackageName, type EventAttachment, type StudentEvent } from './events';

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

interface FileRecordReply {
  id: string;
  fileName?: string;
  absolutePath?: string;
  sizeBytes?: number;
}

export async function copyEventAttachments(
  rootPath: string,
  classId: string,
  eventId: string,
  paths: readonly string[],
  call: Invoke = invoke,
): Promise<EventAttachment[]> {
  const sep = separatorOf(rootPath);
  let dir = trimTrailingSeparators(rootPath, sep);
  for (const name of ['.quorvane', 'homeroom-events', classId, eventId]) {
    try {
      await call('directory_create', { targetDirectory: dir, name });
    } catch {
      // The folder may exist already.
    }
    dir = joinPath(sep, dir, name);
  }
  const out: EventAttachment[] = [];
  for (const sourcePath of paths) {
    const outcome = await call<{ record?: FileRecordReply } | null>('file_import', {
      request: {
        uiMode: 'copy',
        mode: 'copy',
        sourcePath,
        targetDirectory: dir,
        conflict: 'auto_rename',
        ownerType: 'homeroom_student_event',
        ownerId: null,
      },
    });
    const record = outcome?.record;
    if (!record) continue;
    const path = record.absolutePath ?? '';
    out.push({
      id: record.id,
      name: record.fileName ?? path.split(/[\\/]/).pop() ?? '',
      absolutePath: path,
      sizeBytes: typeof record.sizeBytes === 'number' ? record.sizeBytes : 0,
      createdAt: nowTimestamp(),
    });
  }
  return out;
}

export interface PackageResult {
  path: string;
  attachmentTotal: number;
  attachmentCopied: number;
}

export async function exportEventPackage(
  events: readonly StudentEvent[],
  roster: readonly HomeroomStudent[],
  scope: string,
  classLabel: string,
  date: string,
  call: Invoke = invoke,
): Promise<PackageResult | null> {
  if (events.length === 0) throw new Error('当前条件下没有可导出的事件');
  const zip = new JSZip();
  zip.file('事件清单.xlsx', await buildXlsx(eventExportRows(events, roster), '事件清单'));
  const folder = zip.folder('附件')!;
  let total = 0;
  let copied = 0;
  for (const e of events) {
    for (const a of Array.isArray(e.attachments) ? e.attachments : []) {
      total += 1;
      try {
        const bytes = replyBytes(await call<number[]>('homeroom_read_file_bytes', { filePath: a.absolutePath }));
        if (bytes.length === 0) continue;
        folder.file(attachmentEntryName(e.id, a.name), bytes);
        copied += 1;
      } catch {
        // A lost attachment is reported through the counts.
      }
    }
  }
  const bytes = await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
  const path = await saveExportFile(eventPackageName(classLabel, scope, date), [{ name: 'ZIP 材料包', extensions: ['zip'] }], bytes);
  if (!path) return null;
  return { path, attachmentTotal: total, attachmentCopied: copied };
}
