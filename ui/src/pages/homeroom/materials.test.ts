import { describe, expect, it } from 'vitest';
import { classFolderPath, folderNameProblem, holdsStructure, nextCustomFolder, parentOf } from './materials';

const room = { schoolYear: '2026—2027学年', semester: '第一学期', grade: '七年级', className: '（1）班' };

describe('the class materials folder', () => {
  it('lies under 班主任 in the workspace, with the separator of the root', () => {
    expect(classFolderPath('/home/t/Quorvane Work/', room)).toBe('/home/t/Quorvane Work/班主任/2026—2027学年第一学期_七年级（1）班');
    expect(classFolderPath('D:\\Work', { ...room, className: '1/2班' })).toBe('D:\\Work\\班主任\\2026—2027学年第一学期_七年级1-2班');
  });

  it.each<[string, { isDirectory: boolean; fileName: string; status?: string }[], boolean]>([
    ['a numbered folder', [{ isDirectory: true, fileName: '01 学生基本信息' }], true],
    ['only hidden folders and the event ledger', [{ isDirectory: true, fileName: '.cache' }, { isDirectory: true, fileName: '事件台账' }], false],
    ['only files', [{ isDirectory: false, fileName: '名单.xlsx' }], false],
    ['a folder in the recycle bin', [{ isDirectory: true, fileName: '01', status: 'recycled' }], false],
  ])('%s', (_name, children, ready) => {
    expect(holdsStructure(children)).toBe(ready);
  });

  it.each<[string, string | null]>([
    ['  ', '请输入文件夹名称'],
    ['班会/记录', '名称不能包含 \\ / : * ? " < > |'],
    ['09 班会与家长会', null],
  ])('folder name %j', (name, problem) => {
    expect(folderNameProblem(name)).toBe(problem);
  });

  it('custom folders are numbered by count; going up stops at the class folder', () => {
    expect(nextCustomFolder(5)).toBe('06 新目录');
    expect(parentOf('/w/班主任/c/01/x', '/w/班主任/c')).toBe('/w/班主任/c/01');
    expect(parentOf('/w/班主任/c', '/w/班主任/c')).toBeNull();
  });
});
