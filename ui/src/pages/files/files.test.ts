import { describe, expect, it } from 'vitest';
import { CommandError } from '../../shell/bridge';
import type { Invoke } from '../../shell/shellOps';
import { extensionOf, fileIcon, fileKind, sizeText, sortForListing, typeLabel } from './fileKinds';
import { normalizeImportMode } from './importMode';
import { blockedItemOf, importSources, type BlockedChoice, type BlockedItem } from './importSources';
import { isDirectlyIn, isSameOrInside, lastSegment, parentOf } from './pathText';
import { dropRefused, transferAndReport, transferRecords, type ConflictAnswer } from './transferRecords';
import { followWindowDrop } from './windowDrop';
import { dragLabel } from './useRowDrag';
import { previewHint, selectionSummary } from './FilePreviewPanel';

type Call = { cmd: string; args: Record<string, unknown> };

function scripted(handler: (cmd: string, args: Record<string, unknown>) => unknown): { invoke: Invoke; calls: Call[] } {
  const calls: Call[] = [];
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args: args ?? {} });
    return handler(cmd, args ?? {});
  }) as Invoke;
  return { invoke, calls };
}

const locked = (path: string, code = 'FILE_IN_USE') =>
  new CommandError({ code, message: '文件正被占用。', retryable: true, details: { blockedPath: path, blockedName: lastSegment(path) } });

describe('file kinds and labels', () => {
  it.each([
    [{ fileName: 'a.JPG' }, 'image', '/teaching-assets/file-image.svg', 'JPG'],
    [{ fileName: 'plan.docx', extension: 'docx' }, 'office', '/teaching-assets/file-word.svg', 'DOCX'],
    [{ fileName: 'slides.pptx' }, 'office', '/teaching-assets/file-powerpoint.svg', 'PPTX'],
    [{ fileName: 'scores.csv' }, 'text', '/teaching-assets/file-excel.svg', 'CSV'],
    [{ fileName: 'notes.rtf' }, 'other', '/teaching-assets/file-text.svg', 'RTF'],
    [{ fileName: 'book.pdf' }, 'pdf', '/teaching-assets/file-pdf.svg', 'PDF'],
    [{ fileName: 'README' }, 'other', '/teaching-assets/file-generic.svg', '文件'],
    [{ fileName: '课件', isDirectory: true }, 'folder', '/teaching-assets/folder-yellow.svg', '文件夹'],
  ])('%o is %s', (record, kind, icon, type) => {
    expect(fileKind(record)).toBe(kind);
    expect(fileIcon(record)).toBe(icon);
    expect(typeLabel(record)).toBe(type);
  });

  it('takes the stored extension before the name', () => {
    expect(extensionOf({ fileName: 'x.txt', extension: 'md' })).toBe('md');
    expect(extensionOf({ fileName: '.hidden' })).toBe('');
  });

  it.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText({ sizeBytes: bytes })).toBe(text);
  });

  it('lists folders first, then names in Chinese order', () => {
    const sorted = sortForListing([
      { fileName: '数学.docx' },
      { fileName: '语文', isDirectory: true },
      { fileName: '英语.docx' },
      { fileName: '历史', isDirectory: true },
    ]);
    expect(sorted.map((r) => r.fileName)).toEqual(['历史', '语文', '数学.docx', '英语.docx']);
  });

  it('counts only copy and move as stored defaults', () => {
    expect(['copy', 'move', 'ask', 'MOVE', null, 3].map(normalizeImportMode)).toEqual(['copy', 'move', 'ask', 'ask', 'ask', 'ask']);
  });
});

describe('path texts', () => {
  it.each([
    ['/w/教学/课件/a.docx', '/w/教学/课件', 'a.docx'],
    ['/w/教学/', '/w', '教学'],
    ['C:\\Work\\教学', 'C:\\Work', '教学'],
    ['C:\\Work', 'C:\\', 'Work'],
  ])('%s lies in %s', (path, parent, last) => {
    expect(parentOf(path)).toBe(parent);
    expect(lastSegment(path)).toBe(last);
  });

  it('compares exactly and only at separators', () => {
    expect(isSameOrInside('/w/a/b', '/w/a')).toBe(true);
    expect(isSameOrInside('/w/a', '/w/a/')).toBe(true);
    expect(isSameOrInside('/w/ab', '/w/a')).toBe(false);
    expect(isSameOrInside('/w/A/b', '/w/a')).toBe(false);
    expect(isDirectlyIn('/w/a/b', '/w/a')).toBe(true);
    expect(isDirectlyIn('/w/a/b/c', '/w/a')).toBe(false);
  });
});

describe('blocked items', () => {
  it('reads path, name and message of a locked item', () => {
    expect(blockedItemOf(locked('/src/课件/a.pptx'))).toEqual({ path: '/src/课件/a.pptx', name: 'a.pptx', message: '文件正被占用。' });
  });

  it.each([
    ['a plain text with the code', 'PERMISSION_DENIED: 拒绝访问。', { path: '', name: '文件', message: '拒绝访问。' }],
    ['another code', 'NOT_FOUND: 源文件不存在。', null],
    ['an error record of another code', new CommandError({ code: 'DISK_FULL', message: '磁盘已满。', retryable: false }), null],
  ])('%s', (_label, failure, expected) => {
    expect(blockedItemOf(failure)).toEqual(expected);
  });
});

describe('importSources', () => {
  // A folder "/src/课件" with two locked files inside; "/src/b.docx" imports fine.
  function backend(lockedPaths: string[]) {
    return scripted((cmd, args) => {
      expect(cmd).toBe('file_import');
      const request = args.request as { sourcePath: string; skipPaths: string[]; blockedPolicy: string };
      if (request.blockedPolicy !== 'skip_all') {
        const blocked = lockedPaths.find((p) => isSameOrInside(p, request.sourcePath) && !request.skipPaths.includes(p));
        if (blocked) throw locked(blocked);
      }
      return { operationId: 'op', record: { id: `rec-${request.sourcePath}`, absolutePath: request.sourcePath } };
    });
  }

  const ask = (answers: BlockedChoice[]) => {
    const asked: BlockedItem[] = [];
    return {
      asked,
      fn: async (item: BlockedItem) => {
        asked.push(item);
        return answers.shift() ?? 'cancel';
      },
    };
  };

  const base = { mode: 'copy' as const, targetDirectory: '/w/教学', ownerType: 'teaching' };

  it('skip retries the same folder with the file on the skip list', async () => {
    const { invoke, calls } = backend(['/src/课件/1.pptx', '/src/课件/2.pptx']);
    const a = ask(['skip', 'skip']);
    const summary = await importSources(invoke, { ...base, paths: ['/src/课件'], ask: a.fn });
    expect(summary).toMatchObject({ cancelled: false, imported: 1, skipped: 2 });
    expect(a.asked.map((i) => i.name)).toEqual(['1.pptx', '2.pptx']);
    expect(calls.map((c) => (c.args.request as { skipPaths: string[] }).skipPaths)).toEqual([
      [],
      ['/src/课件/1.pptx'],
      ['/src/课件/1.pptx', '/src/课件/2.pptx'],
    ]);
    expect(calls[0]?.args.request).toMatchObject({
      uiMode: 'copy',
      mode: 'copy',
      sourcePath: '/src/课件',
      targetDirectory: '/w/教学',
      conflict: 'auto_rename',
      ownerType: 'teaching',
      ownerId: null,
      blockedPolicy: 'ask',
    });
  });

  it('skip all answers every later locked file of the whole import without asking', async () => {
    const { invoke, calls } = backend(['/src/课件/1.pptx', '/src/课件/2.pptx', '/src/教案/3.docx']);
    const a = ask(['skip_all']);
    const summary = await importSources(invoke, { ...base, paths: ['/src/课件', '/src/教案'], ask: a.fn });
    expect(a.asked).toHaveLength(1);
    expect(summary).toMatchObject({ cancelled: false, imported: 2, skipped: 1 });
    expect(calls.slice(1).map((c) => (c.args.request as { blockedPolicy: string }).blockedPolicy)).toEqual(['skip_all', 'skip_all']);
  });

  it('cancel stops the remaining sources', async () => {
    const { invoke, calls } = backend(['/src/课件/1.pptx']);
    const summary = await importSources(invoke, { ...base, paths: ['/src/课件', '/src/b.docx'], ask: ask(['cancel']).fn });
    expect(summary).toMatchObject({ cancelled: true, imported: 0 });
    expect(calls).toHaveLength(1);
  });

  it('a blocked item that is the picked file itself ends that source as not imported', async () => {
    const { invoke, calls } = backend(['/src/a.pptx']);
    const summary = await importSources(invoke, { ...base, paths: ['/src/a.pptx', '/src/b.docx'], ask: ask(['skip']).fn });
    expect(summary).toMatchObject({ cancelled: false, imported: 1, skipped: 1 });
    expect(calls.map((c) => (c.args.request as { sourcePath: string }).sourcePath)).toEqual(['/src/a.pptx', '/src/b.docx']);
  });

  it('a blocked path outside the source, or none, ends the source', async () => {
    for (const blockedPath of ['/other/x.docx', '/src/课件2/x.docx', '']) {
      let sent = 0;
      const { invoke } = scripted(() => {
        sent += 1;
        throw locked(blockedPath);
      });
      const summary = await importSources(invoke, { ...base, paths: ['/src/课件'], ask: ask(['skip']).fn });
      expect(summary).toMatchObject({ imported: 0, skipped: 1 });
      expect(sent).toBe(1);
    }
  });

  it('a path reported again although skipped ends the source instead of asking forever', async () => {
    const { invoke, calls } = scripted(() => {
      throw locked('/src/课件/1.pptx');
    });
    const summary = await importSources(invoke, { ...base, paths: ['/src/课件'], ask: ask(['skip', 'skip', 'skip']).fn });
    expect(summary.imported).toBe(0);
    expect(calls).toHaveLength(2);
  });

  it('passes other failures on', async () => {
    const { invoke } = scripted(() => {
      throw new CommandError({ code: 'DISK_FULL', message: '磁盘空间不足。', retryable: false });
    });
    await expect(importSources(invoke, { ...base, paths: ['/src/a'], ask: ask([]).fn })).rejects.toThrow('DISK_FULL');
  });
});

describe('transferRecords', () => {
  interface Node {
    id: string;
    absolutePath: string;
    fileName: string;
    isDirectory: boolean;
    status: string;
  }
  // A tiny tree: the listing of a folder is every node directly in it.
  function tree(paths: string[]) {
    const nodes: Node[] = paths.map((p, i) => ({
      id: `id-${i}`,
      absolutePath: p.replace(/\/$/, ''),
      fileName: lastSegment(p),
      isDirectory: p.endsWith('/'),
      status: 'active',
    }));
    const fake = scripted((cmd, args) => {
      if (cmd === 'file_list_children') return nodes.filter((n) => isDirectlyIn(n.absolutePath, args.directory as string));
      return { record: {} };
    });
    const node = (path: string) => nodes.find((n) => n.absolutePath === path)!;
    return { ...fake, node };
  }

  const changes = (calls: Call[]) =>
    calls.filter((c) => c.cmd !== 'file_list_children').map((c) => [c.cmd, c.args.sourcePath ?? c.args.recordId, c.args.conflict]);

  it('refuses a folder dropped into itself and a move into its own folder', async () => {
    const t = tree(['/w/课件/', '/w/课件/初一/', '/w/a.docx']);
    const infos: string[] = [];
    const result = await transferRecords(t.invoke, {
      sources: [t.node('/w/课件'), t.node('/w/a.docx')],
      destDir: '/w/课件/初一',
      mode: 'move',
      askConflict: async () => 'abort',
      onInfo: (text) => infos.push(text),
    });
    expect(infos).toEqual(['不能把“课件”移入自身']);
    expect(result).toEqual({ aborted: false, skipped: 1 });
    expect(changes(t.calls)).toEqual([['file_move', '/w/a.docx', 'cancel']]);

    const again = tree(['/w/课件/', '/w/课件/a.docx']);
    await transferRecords(again.invoke, {
      sources: [again.node('/w/课件/a.docx')],
      destDir: '/w/课件',
      mode: 'move',
      askConflict: async () => 'abort',
      onInfo: () => undefined,
    });
    expect(changes(again.calls)).toEqual([]);
  });

  it('the drop rule refuses own subfolders and the folder an item already lies in', () => {
    const folder = { absolutePath: '/w/课件', fileName: '课件', isDirectory: true };
    const file = { absolutePath: '/w/课件/a.docx', fileName: 'a.docx', isDirectory: false };
    expect(dropRefused([folder], '/w/课件/初一')).toBe(true);
    expect(dropRefused([folder], '/w/课件')).toBe(true);
    expect(dropRefused([file], '/w/课件')).toBe(true);
    expect(dropRefused([file], '/w/教案')).toBe(false);
    expect(dropRefused([folder], '/w')).toBe(true);
    expect(dropRefused([folder], '/w/课件2')).toBe(false);
  });

  it('merges a moved folder into one of the same name and deletes the emptied source', async () => {
    const t = tree(['/src/课件/', '/src/课件/a.docx', '/src/课件/图片/', '/src/课件/图片/p.png', '/w/课件/', '/w/课件/图片/', '/w/课件/b.docx']);
    const result = await transferRecords(t.invoke, {
      sources: [t.node('/src/课件')],
      destDir: '/w',
      mode: 'move',
      askConflict: async () => 'abort',
      onInfo: () => undefined,
    });
    expect(result).toEqual({ aborted: false, skipped: 0 });
    expect(changes(t.calls)).toEqual([
      ['file_move', '/src/课件/a.docx', 'cancel'],
      ['file_move', '/src/课件/图片/p.png', 'cancel'],
      ['file_delete', t.node('/src/课件/图片').id, undefined],
      ['file_delete', t.node('/src/课件').id, undefined],
    ]);
  });

  it('keeps the source folder of a merge when anything was skipped', async () => {
    const t = tree(['/src/课件/', '/src/课件/a.docx', '/src/课件/c.docx', '/w/课件/', '/w/课件/a.docx', '/w/课件/c.docx/']);
    const infos: string[] = [];
    const result = await transferRecords(t.invoke, {
      sources: [t.node('/src/课件')],
      destDir: '/w',
      mode: 'move',
      askConflict: async () => 'skip',
      onInfo: (text) => infos.push(text),
    });
    expect(result).toEqual({ aborted: false, skipped: 2 });
    expect(infos).toEqual(['“c.docx”与已有文件夹重名，已跳过']);
    expect(changes(t.calls)).toEqual([]);
  });

  it('a folder meeting a file of its name is skipped', async () => {
    const t = tree(['/src/课件/', '/w/课件']);
    const infos: string[] = [];
    const result = await transferRecords(t.invoke, {
      sources: [t.node('/src/课件')],
      destDir: '/w',
      mode: 'copy',
      askConflict: async () => 'abort',
      onInfo: (text) => infos.push(text),
    });
    expect(infos).toEqual(['“课件”无法与已有文件合并，已跳过']);
    expect(result.skipped).toBe(1);
  });

  it('a remembered overwrite answers every later conflict of the operation', async () => {
    const t = tree(['/src/a.docx', '/src/b.docx', '/src/c.docx', '/w/a.docx', '/w/b.docx', '/w/c.docx']);
    const asked: string[] = [];
    const answers: ConflictAnswer[] = [{ choice: 'overwrite', remember: true }];
    const askConflict = async (name: string, folder: string) => {
      asked.push(`${name}@${folder}`);
      return answers.shift() ?? 'abort';
    };
    const sources = ['/src/a.docx', '/src/b.docx', '/src/c.docx'].map(t.node);
    await transferRecords(t.invoke, { sources, destDir: '/w', mode: 'copy', askConflict, onInfo: () => undefined });
    expect(asked).toEqual(['a.docx@w']);
    expect(changes(t.calls).map((c) => c[2])).toEqual(['replace', 'replace', 'replace']);

    // The memory ends with the operation.
    const second = await transferRecords(t.invoke, { sources, destDir: '/w', mode: 'copy', askConflict, onInfo: () => undefined });
    expect(asked).toHaveLength(2);
    expect(second.aborted).toBe(true);
  });

  it('keep both renames, an unremembered answer asks again, abort stops the rest', async () => {
    const t = tree(['/src/a.docx', '/src/b.docx', '/src/c.docx', '/w/a.docx', '/w/b.docx', '/w/c.docx']);
    const answers: ConflictAnswer[] = ['keepBoth', { choice: 'abort', remember: true }];
    const result = await transferRecords(t.invoke, {
      sources: ['/src/a.docx', '/src/b.docx', '/src/c.docx'].map(t.node),
      destDir: '/w',
      mode: 'copy',
      askConflict: async () => answers.shift() ?? 'skip',
      onInfo: () => undefined,
    });
    expect(result.aborted).toBe(true);
    expect(changes(t.calls)).toEqual([['file_copy', '/src/a.docx', 'auto_rename']]);
  });
});

describe('transferAndReport', () => {
  const file = { absolutePath: '/src/a.docx', fileName: 'a.docx', isDirectory: false };
  it.each<[string, 'move' | 'copy', (cmd: string) => unknown, [string, string][], boolean]>([
    ['a move', 'move', () => [], [['success', '已移动到目标文件夹']], true],
    ['a copy', 'copy', () => [], [['success', '已复制到目标文件夹']], true],
    ['an aborted copy', 'copy', (cmd) => (cmd === 'file_list_children' ? [{ ...file, id: 'x', absolutePath: '/w/a.docx', status: 'active' }] : {}), [], true],
    [
      'a failing move',
      'move',
      (cmd) => {
        if (cmd === 'file_move') throw new Error('FILE_IN_USE: 文件正被占用');
        return [];
      },
      [['error', '操作失败：文件正被占用']],
      false,
    ],
  ])('%s lists the folder again and tells how it ended', async (_name, mode, handler, notes, ok) => {
    const t = scripted(handler);
    const seen: [string, string][] = [];
    let relisted = 0;
    const result = await transferAndReport(
      t.invoke,
      { sources: [file], destDir: '/w', mode, askConflict: async () => 'abort' },
      {
        relist: async () => {
          relisted += 1;
        },
        note: (kind, text) => seen.push([kind, text]),
        failure: (e) => (e instanceof Error ? e.message.replace(/^[A-Z_]+:\s*/, '') : ''),
      },
    );
    expect(result).toBe(ok);
    expect(relisted).toBe(1);
    expect(seen).toEqual(notes);
  });
});

describe('files dropped on the window', () => {
  type Card = { phase: 'hover' | 'copying' | 'done'; count: number };
  const run = (e: Parameters<typeof followWindowDrop>[0], busy: boolean, before: Card | null) => {
    let card = before;
    const paths = followWindowDrop(e, busy, (next) => {
      card = typeof next === 'function' ? next(card) : next;
    });
    return { paths, card };
  };
  const at = { x: 0, y: 0 };
  it.each<[string, Parameters<typeof followWindowDrop>[0], boolean, Card | null, string[] | null, Card | null]>([
    ['hover shows the count', { type: 'enter', paths: ['/a', '/b'], position: at }, false, null, null, { phase: 'hover', count: 2 }],
    ['hover while busy shows nothing', { type: 'enter', paths: ['/a'], position: at }, true, null, null, null],
    ['leaving clears the hover card', { type: 'leave' }, false, { phase: 'hover', count: 1 }, null, null],
    ['leaving keeps a running copy', { type: 'leave' }, false, { phase: 'copying', count: 1 }, null, { phase: 'copying', count: 1 }],
    ['a drop hands back its paths', { type: 'drop', paths: ['/a'], position: at }, false, { phase: 'hover', count: 1 }, ['/a'], { phase: 'hover', count: 1 }],
    ['a drop while busy is dropped', { type: 'drop', paths: ['/a'], position: at }, true, { phase: 'hover', count: 1 }, null, null],
    ['an empty drop is dropped', { type: 'drop', paths: [], position: at }, false, { phase: 'hover', count: 0 }, null, null],
    ['moving over changes nothing', { type: 'over', position: at }, false, { phase: 'hover', count: 1 }, null, { phase: 'hover', count: 1 }],
  ])('%s', (_name, e, busy, before, paths, card) => {
    expect(run(e, busy, before)).toEqual({ paths, card });
  });
});

describe('drag label and preview texts', () => {
  it.each([
    [false, '第一单元', ['a.docx'], { action: '移动到', target: '第一单元', what: 'a.docx' }],
    [true, null, ['a.docx', 'b.pptx', 'c'], { action: '复制到', target: '文件夹', what: 'a.docx 等 3 项' }],
  ])('copy %s over %s', (copy, target, names, label) => {
    expect(dragLabel(copy, target, names)).toEqual(label);
  });

  it.each([
    [{ absolutePath: '/w/课件', fileName: '课件', isDirectory: true }, 3, '双击打开文件夹（3 项）。'],
    [{ absolutePath: '/w/课件', fileName: '课件', isDirectory: true }, null, '双击打开文件夹。'],
    [{ absolutePath: '/w/a.pptx', fileName: 'a.pptx' }, null, '可双击用本机 Word / WPS / PPT 打开。'],
    [{ absolutePath: '/w/a.mp4', fileName: 'a.mp4' }, null, '可双击用本机软件打开。'],
  ])('%o shows %s', (item, count, hint) => {
    expect(previewHint(item, count)).toBe(hint);
  });

  it('a selection of several names its count and its folders', () => {
    const file = { absolutePath: '/w/a', fileName: 'a' };
    const folder = { absolutePath: '/w/b', fileName: 'b', isDirectory: true };
    expect(selectionSummary([file, file])).toEqual({ count: '已选择 2 项', detail: '可拖到其他文件夹，或右键剪切 / 复制' });
    expect(selectionSummary([file, folder, folder])).toEqual({ count: '已选择 3 项', detail: '2 个文件夹' });
  });
});
