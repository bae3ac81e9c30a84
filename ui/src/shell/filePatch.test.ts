import { describe, expect, it } from 'vitest';
import { patchFileList } from './filePatch';

// Shaped as the back end sends file records.
const rec = (path: string, tag = '') => ({ id: path + tag, absolutePath: path, fileName: path.split('/').pop() });

describe('patching the shell file list', () => {
  const current = [rec('/w/a.docx'), rec('/w/b.docx'), rec('/w/c.docx')];

  it.each<[string, Parameters<typeof patchFileList>[1], string[]]>([
    ['a missing path goes', { mode: 'patch', missingPaths: ['/w/a.docx'], records: [] }, ['/w/b.docx', '/w/c.docx']],
    [
      'a new record replaces the one at its path and goes to the end',
      { mode: 'patch', records: [rec('/w/b.docx', '-new'), rec('/w/d.docx')] },
      ['/w/a.docx', '/w/c.docx', '/w/b.docx', '/w/d.docx'],
    ],
    // Paths are compared exactly: a different case or "\" is a different file on Linux.
    ['case differs: nothing goes', { mode: 'patch', missingPaths: ['/W/A.docx'] }, ['/w/a.docx', '/w/b.docx', '/w/c.docx']],
    ['backslashes are not separators', { mode: 'patch', missingPaths: ['\\w\\a.docx'] }, ['/w/a.docx', '/w/b.docx', '/w/c.docx']],
    ['another mode replaces the list', { mode: 'full', records: [rec('/w/z.docx')] }, ['/w/z.docx']],
    ['another mode without records empties it', { mode: 'rescan' }, []],
  ])('%s', (_name, change, paths) => {
    expect(patchFileList(current, change).map((r) => r.absolutePath)).toEqual(paths);
  });

  it('keeps the replacing record, not the old one', () => {
    const patched = patchFileList(current, { mode: 'patch', records: [rec('/w/a.docx', '-new')] });
    expect(patched.map((r) => r.id)).toEqual(['/w/b.docx', '/w/c.docx', '/w/a.docx-new']);
  });
});
