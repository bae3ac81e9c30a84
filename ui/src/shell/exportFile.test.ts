import { describe, expect, it } from 'vitest';
import { proposedExportPath, saveExportFile, type ExportDeps } from './exportFile';

function deps(chosen: string | null, rootPath: string) {
  const calls: Array<[string, unknown]> = [];
  const d: ExportDeps = {
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === 'workspace_get') return { id: 'w', rootPath } as T;
      return (args?.filePath ?? null) as T;
    },
    saveDialog: async (options) => {
      calls.push(['dialog', options]);
      return chosen;
    },
  };
  return { d, calls };
}

describe('the export save step', () => {
  it.each<[string, string, string]>([
    ['/home/t/Quorvane Work', '座位表.png', '/home/t/Quorvane Work/班主任/座位表.png'],
    ['/home/t/Quorvane Work//', '座位表.png', '/home/t/Quorvane Work/班主任/座位表.png'],
    ['/home/t/Quorvane Work', '高一:3/班 "名单"?.xlsx', '/home/t/Quorvane Work/班主任/高一-3-班 -名单--.xlsx'],
    ['/home/t/Quorvane Work', 'a\\b|c*<d>.csv', '/home/t/Quorvane Work/班主任/a-b-c--d-.csv'],
    ['/', 'x.csv', '/班主任/x.csv'],
    ['C:\\Users\\t\\Quorvane Work\\', 'x.csv', 'C:\\Users\\t\\Quorvane Work\\班主任\\x.csv'],
  ])('under %j proposes %j as %j', (root, name, path) => {
    expect(proposedExportPath(root, name)).toBe(path);
  });

  it('writes the chosen path with the bytes as they are', async () => {
    const { d, calls } = deps('/home/t/out/表.xlsx', '/home/t/Quorvane Work');
    const filters = [{ name: 'Excel 工作簿', extensions: ['xlsx'] }];
    await expect(saveExportFile('表.xlsx', filters, new Uint8Array([0, 7, 255]), d)).resolves.toBe('/home/t/out/表.xlsx');
    expect(calls).toEqual([
      ['workspace_get', undefined],
      ['dialog', { defaultPath: '/home/t/Quorvane Work/班主任/表.xlsx', filters }],
      ['homeroom_export_file', { filePath: '/home/t/out/表.xlsx', bytes: new Uint8Array([0, 7, 255]) }],
    ]);
  });

  it('a cancelled dialog writes nothing and gives no path', async () => {
    const { d, calls } = deps(null, '/w');
    await expect(saveExportFile('a.csv', [], new Uint8Array([1]), d)).resolves.toBeNull();
    expect(calls.map((c) => c[0])).toEqual(['workspace_get', 'dialog']);
  });

  it('a refusal of the write reaches the caller', async () => {
    const { d } = deps('/w/a.txt', '/w');
    d.invoke = async <T,>(cmd: string) => {
      if (cmd === 'workspace_get') return { id: 'w', rootPath: '/w' } as T;
      throw new Error('FILE_UNSUPPORTED: 仅允许导出班主任模块支持的文档格式。');
    };
    await expect(saveExportFile('a.txt', [], new Uint8Array([1]), d)).rejects.toThrow('FILE_UNSUPPORTED');
  });
});
