import { describe, expect, it } from 'vitest';
import {
  categoryCounts,
  deleteAllQuestion,
  entriesOf,
  permanentDeleteQuestion,
  recycleCategory,
  recycleFolder,
  recycleKindLabel,
  type RecycleEntry,
} from './recycleModel';

const entry = (over: Partial<RecycleEntry>): RecycleEntry => ({
  id: 'e1',
  itemType: 'file',
  itemId: 'f1',
  displayName: 'a.docx',
  originalPath: null,
  recyclePath: null,
  metadataJson: null,
  ...over,
});

describe('recycle categories', () => {
  it.each([
    ['a task', entry({ itemType: 'task', originalPath: '/w/教学/x' }), 'transactions'],
    ['a meeting record', entry({ itemType: 'meetingResearch' }), 'transactions'],
    ['a file of 资源 whatever its owner', entry({ originalPath: '/w/资源/课堂放映/a.mp4', metadataJson: '{"ownerType":"teaching"}' }), 'resources'],
    ['a Windows path of 教学', entry({ originalPath: 'C:\\Work\\教学\\a.docx' }), 'teaching'],
    ['a file of 班主任', entry({ originalPath: '/w/班主任/名单.xlsx' }), 'homeroom'],
    ['the folder 资源 itself', entry({ originalPath: '/w/资源', metadataJson: '{"ownerType":"homeroom"}' }), 'homeroom'],
    ['owner resource_library', entry({ originalPath: '/other/a', metadataJson: '{"ownerType":"resource_library"}' }), 'resources'],
    ['owner teaching', entry({ metadataJson: '{"ownerType":"teaching"}' }), 'teaching'],
    ['unreadable metadata', entry({ originalPath: '/w/模板/a', metadataJson: '{not json' }), 'other'],
    ['another owner', entry({ metadataJson: '{"ownerType":"profile"}' }), 'other'],
  ])('%s', (_label, e, category) => {
    expect(recycleCategory(e)).toBe(category);
  });

  it('the affairs pill holds only the records', () => {
    const list = [
      entry({ id: 'f', originalPath: '/w/教学/a' }),
      entry({ id: 't', itemType: 'task' }),
      entry({ id: 'n', itemType: 'notification' }),
    ];
    expect(entriesOf(list, 'transactions').map((e) => e.id)).toEqual(['t', 'n']);
    expect(entriesOf(list, 'all')).toHaveLength(3);
    expect(categoryCounts(list)).toEqual({ all: 3, teaching: 1, resources: 0, transactions: 2, homeroom: 0, other: 0 });
  });

  it.each([
    ['task', '待处理'],
    ['note', '笔记'],
    ['meetingResearch', '会议与教研'],
    ['gradeBook', 'gradeBook'],
  ])('%s reads %s', (type, label) => {
    expect(recycleKindLabel(type)).toBe(label);
  });
});

describe('permanent deletion texts', () => {
  it('a file without a recycled copy only clears the record', () => {
    expect(permanentDeleteQuestion(entry({ originalPath: '/src/a.docx' }))).toBe(
      '从平台永久删除“a.docx”？\n\n平台记录：file / f1\n真实文件路径：/src/a.docx\n处理规则：仅清除平台记录，外部源文件不会移动或删除。\n\n平台记录删除后无法恢复；真实文件仍可尝试从Windows 回收站恢复。',
    );
  });

  it('a managed copy goes to the system bin; a record without paths names none', () => {
    const managed = permanentDeleteQuestion(entry({ originalPath: '/w/教学/a.docx', recyclePath: '/w/.quorvane/recycle/b1/a.docx' }));
    expect(managed).toContain('真实文件路径：/w/.quorvane/recycle/b1/a.docx');
    expect(managed).toContain('处理规则：平台记录将永久清除，Quorvane 管理的真实文件和附件会送入Windows 回收站。');
    expect(permanentDeleteQuestion(entry({ itemType: 'task', itemId: 't9', displayName: '交教案' }))).toContain('平台记录：task / t9\n真实文件路径：无');
  });

  it('the question for a whole pill names it and its count', () => {
    expect(deleteAllQuestion('事务', 2)).toBe(
      '从平台永久删除“事务”分类中的全部 2 项？\n\n平台记录将永久清除；受管真实文件和附件会送入Windows 回收站；外部关联源文件不受影响。',
    );
  });

  it('the recycle folder lies in the hidden data folder', () => {
    expect(recycleFolder('/home/t/Quorvane Work')).toBe('/home/t/Quorvane Work/.quorvane/recycle');
    expect(recycleFolder(null)).toBeNull();
  });
});
