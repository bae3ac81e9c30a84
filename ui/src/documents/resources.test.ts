import { describe, expect, it } from 'vitest';
import {
  SYSTEM_CATEGORIES,
  addReceived,
  applyFolderScan,
  categoryFolder,
  checkNewCategoryName,
  dayLabel,
  defaultLibrary,
  itemsIn,
  normalizeLibrary,
  pathKey,
  reconcileLibrary,
  reorderCategories,
  replacePrefix,
  resourceTypeOf,
  safeFolderName,
  type Clock,
  type ResourceItem,
  type ResourceLibrary,
  type ScannedEntry,
} from './resources';
import { loadLibrary, saveLibrary } from './resourcesStore';

const NOW = '2026-03-02T08:00:00.000Z';
function testClock(): Clock {
  let n = 0;
  return { now: () => NOW, uuid: () => `u${++n}` };
}

const W = '/home/t/Quorvane Work';
const R = `${W}/资源`;

const item = (over: Partial<ResourceItem> & { path: string }): ResourceItem => ({
  id: `res-${over.path}`,
  name: over.path.slice(over.path.lastIndexOf('/') + 1),
  categoryId: 'classroom-play',
  resourceType: 'video',
  sizeBytes: 1,
  createdAt: '2026-01-05T00:00:00.000Z',
  updatedAt: '2026-01-05T00:00:00.000Z',
  source: 'manual',
  isDirectory: false,
  missing: false,
  ...over,
});

// A fake disk: each scanned root answers the entries below it (depth 1 when asked).
function disk(paths: string[], failing: string[] = []) {
  const entries: ScannedEntry[] = paths.map((p) => ({
    name: p.replace(/\/$/, '').slice(p.replace(/\/$/, '').lastIndexOf('/') + 1),
    path: p.replace(/\/$/, ''),
    sizeBytes: 10,
    isDirectory: p.endsWith('/'),
    modifiedAt: '2026-02-01T00:00:00.000Z',
  }));
  const scans: string[] = [];
  const scan = async (root: string, _max: number, depth?: number) => {
    scans.push(root);
    if (failing.includes(root)) throw new Error('scan failed');
    return entries.filter((e) => {
      if (!e.path.startsWith(root + '/')) return false;
      return depth === 1 ? !e.path.slice(root.length + 1).includes('/') : true;
    });
  };
  return { scan, scans };
}

const systemFolders = SYSTEM_CATEGORIES.map((c) => `${R}/${c.name}/`);

describe('normalising a stored library', () => {
  it.each([null, 'not json', 42, [], { categories: 'x' }, {}])('%j gives the default document', (value) => {
    expect(normalizeLibrary(value, testClock())).toEqual(defaultLibrary());
  });

  it('two custom categories named Video and video keep the first; the items of the second move to it', () => {
    const doc = normalizeLibrary(
      {
        categories: [
          { id: 'category-a', name: 'Video', sortOrder: 101 },
          { id: 'category-b', name: ' video ', sortOrder: 102 },
          { id: 'other' },
        ],
        items: [
          { id: 'i1', path: `${R}/Video/a.mp4`, categoryId: 'category-b' },
          { id: 'i2', path: `${R}/Video/b.mp4`, categoryId: 'category-a' },
        ],
      },
      testClock(),
    );
    expect(doc.categories.map((c) => c.id)).toEqual(['other', 'category-a']);
    expect(doc.items.map((i) => i.categoryId)).toEqual(['category-a', 'category-a']);
  });

  it('system categories survive only when listed; a kept one takes name, description, order and update time', () => {
    const doc = normalizeLibrary(
      {
        categories: [
          { id: 'mobile-inbox', name: '我的手机', sortOrder: 0, icon: 'star', isSystem: false, createdAt: 'x' },
          { id: 'classroom-play', name: '  ', description: '微课', sortOrder: 'a', updatedAt: '2026-02-02T00:00:00.000Z' },
        ],
      },
      testClock(),
    );
    expect(doc.categories).toEqual([
      { ...SYSTEM_CATEGORIES[7], sortOrder: 0 },
      { ...SYSTEM_CATEGORIES[0], description: '微课', updatedAt: '2026-02-02T00:00:00.000Z' },
    ]);
  });

  it('custom categories and items get their defaults', () => {
    const doc = normalizeLibrary(
      {
        categories: [{ id: 'c1' }, { id: 'c2', name: '专题', icon: 'rocket', sortOrder: 5 }, { name: 'no id' }],
        items: [
          { id: 'x', path: `${R}/其他资源/a.PPTX` },
          { id: 'd', path: `${R}/其他资源/d`, name: 'd', isDirectory: true, resourceType: 'video', source: 'linked_folder', linkedRootId: 'L' },
          { id: 'v', path: `${R}/其他资源/v`, name: 'clip', resourceType: 'video', sizeBytes: 'big', missing: 1 },
          { id: 'nopath' },
        ],
        linkedFolders: [{ id: 'L', rootPath: '/mnt/课件' }, { id: 'M' }],
      },
      testClock(),
    );
    expect(doc.categories).toEqual([
      { id: 'c2', name: '专题', description: '用户自定义资源分类', icon: 'folder', sortOrder: 5, isSystem: false, createdAt: NOW, updatedAt: NOW },
      { id: 'c1', name: '自定义分类', description: '用户自定义资源分类', icon: 'folder', sortOrder: 100, isSystem: false, createdAt: NOW, updatedAt: NOW },
    ]);
    expect(doc.items.map((i) => [i.name, i.categoryId, i.resourceType, i.source, i.sizeBytes, i.missing])).toEqual([
      ['未命名', 'other', 'other', 'manual', 0, false],
      ['d', 'other', 'folder', 'linked_folder', 0, false],
      ['clip', 'other', 'video', 'manual', 0, false],
    ]);
    expect(doc.items[1]?.linkedRootId).toBe('L');
    expect(doc.linkedFolders).toEqual([{ id: 'L', displayName: '/mnt/课件', rootPath: '/mnt/课件', categoryId: 'other', fileCount: 0 }]);
  });
});

describe('names, types and paths', () => {
  it.each([
    ['a/b', 'a_b'],
    ['课件:第一单元?', '课件_第一单元_'],
    ['讲座. . ', '讲座'],
    ['...', '其他资源'],
    ['  微课  ', '微课'],
  ])('%j is the folder %j', (name, folder) => {
    expect(safeFolderName(name)).toBe(folder);
  });

  it.each([
    ['a.MP4', 'video'],
    ['b.heic', 'image'],
    ['c.key', 'presentation'],
    ['d.csv', 'spreadsheet'],
    ['e.rtf', 'document'],
    ['f.apk', 'software'],
    ['g.tar.gz', 'archive'],
    ['README', 'other'],
    ['h.psd', 'other'],
  ])('%s is %s', (name, type) => {
    expect(resourceTypeOf(name)).toBe(type);
  });

  it('compares POSIX paths exactly and Windows paths without case', () => {
    expect(pathKey('/w/资源/A/')).toBe('/w/资源/A');
    expect(pathKey('/w/资源/A') === pathKey('/w/资源/a')).toBe(false);
    expect(pathKey('C:/Work/资源/A\\')).toBe(pathKey('c:\\work\\资源\\a'));
    expect(categoryFolder(W, '课堂放映')).toBe(`${R}/课堂放映`);
    expect(replacePrefix(`${R}/旧/x/a.mp4`, `${R}/旧`, `${R}/新`)).toBe(`${R}/新/x/a.mp4`);
    expect(replacePrefix(`${R}/旧名/a.mp4`, `${R}/旧`, `${R}/新`)).toBe(`${R}/旧名/a.mp4`);
  });

  it.each([
    ['', '请输入分类名称'],
    ['A/B', '名称不能包含 \\ / : * ? < > | "，也不能以句点或空格结尾'],
    ['讲座.', '名称不能包含 \\ / : * ? < > | "，也不能以句点或空格结尾'],
    ['课堂放映', '已经存在同名分类'],
    ['人工智能课程', null],
  ])('a new category %j gives %j', (name, message) => {
    expect(checkNewCategoryName(name, SYSTEM_CATEGORIES)).toBe(message);
  });

  it.each([
    ['2026-03-02T01:00:00', '今天'],
    ['2026-03-01T23:00:00', '昨天'],
    ['2026-02-25T10:00:00', '5 天前'],
    ['2026-02-23T10:00:00', '2月23日'],
    [null, '暂无更新'],
  ])('%s reads %s', (iso, label) => {
    expect(dayLabel(iso, new Date('2026-03-02T15:00:00'))).toBe(label);
  });
});

describe('reconciling with the folders', () => {
  const base = (): ResourceLibrary => normalizeLibrary({ categories: SYSTEM_CATEGORIES.filter((c) => c.id !== 'documents') }, testClock());

  it('a category missing from the document comes back only with its folder', async () => {
    const without = disk(systemFolders.filter((f) => !f.includes('图文资料')));
    const kept = await reconcileLibrary(base(), W, without.scan, testClock());
    expect(kept.categories.some((c) => c.id === 'documents')).toBe(false);

    const withFolder = disk(systemFolders);
    const back = await reconcileLibrary(base(), W, withFolder.scan, testClock());
    const documents = back.categories.find((c) => c.id === 'documents');
    expect(documents).toMatchObject({ name: '图文资料', isSystem: true, createdAt: '2026-02-01T00:00:00.000Z', sortOrder: 5 });
    expect(back.categories.map((c) => c.id).indexOf('documents')).toBe(4);
  });

  it('a folder made in Explorer becomes a custom category with its files', async () => {
    const d = disk([...systemFolders, `${R}/人工智能/`, `${R}/人工智能/第一课.pptx`, `${R}/人工智能/视频/`, `${R}/人工智能/视频/a.mp4`]);
    const doc = await reconcileLibrary(defaultLibrary(), W, d.scan, testClock());
    const custom = doc.categories.at(-1);
    expect(custom).toMatchObject({ id: 'category-u1', name: '人工智能', description: '从资源文件夹自动发现的分类', icon: 'folder', sortOrder: 100 });
    expect(doc.items.filter((i) => i.categoryId === 'category-u1').map((i) => [i.name, i.resourceType])).toEqual([
      ['第一课.pptx', 'presentation'],
      ['视频', 'folder'],
      ['a.mp4', 'video'],
    ]);
  });

  it('a category folder deleted in Explorer takes its items along, except linked items outside the scanned folders', async () => {
    const custom = { id: 'category-x', name: '专题', description: '', icon: 'folder', sortOrder: 100, isSystem: false, createdAt: NOW, updatedAt: NOW };
    const start: ResourceLibrary = {
      ...defaultLibrary(),
      categories: [...defaultLibrary().categories, custom as ResourceLibrary['categories'][number]],
      items: [
        item({ path: `${R}/专题/a.mp4`, categoryId: 'category-x' }),
        item({ path: `${R}/课堂放映/gone.mp4` }),
        item({ path: '/mnt/外部/b.mp4', source: 'linked_folder' }),
        item({ path: '/mnt/外部/c.mp4' }),
        item({ path: `${R}/课堂放映/linked.mp4`, source: 'linked_folder' }),
      ],
    };
    const d = disk([...systemFolders, `${R}/课堂放映/kept.mp4`]);
    const doc = await reconcileLibrary(start, W, d.scan, testClock());
    expect(doc.categories.some((c) => c.id === 'category-x')).toBe(false);
    expect(doc.items.map((i) => i.path)).toEqual([`${R}/课堂放映/kept.mp4`, '/mnt/外部/b.mp4', '/mnt/外部/c.mp4', `${R}/课堂放映/linked.mp4`]);
  });

  it('a rescan keeps ids and creation times by path, and a failed scan keeps that folder as it was', async () => {
    const old = item({ path: `${R}/课堂放映/a.mp4`, id: 'keep-me', source: 'mobile_upload' });
    const start = { ...defaultLibrary(), items: [old, item({ path: `${R}/讲座培训/b.mp4`, categoryId: 'lecture-training' })] };
    const d = disk([...systemFolders, `${R}/课堂放映/a.mp4`], [`${R}/讲座培训`]);
    const doc = await reconcileLibrary(start, W, d.scan, testClock());
    expect(doc.items.map((i) => [i.id, i.createdAt, i.updatedAt, i.source])).toEqual([
      ['keep-me', '2026-01-05T00:00:00.000Z', '2026-02-01T00:00:00.000Z', 'mobile_upload'],
      [`res-${R}/讲座培训/b.mp4`, '2026-01-05T00:00:00.000Z', '2026-01-05T00:00:00.000Z', 'manual'],
    ]);
    // Nothing changed on a second pass: the page saves only when something did.
    expect(await reconcileLibrary(doc, W, d.scan, testClock())).toEqual(doc);
  });

  it('a failed scan of "资源" keeps the categories', async () => {
    const d = disk([], [R]);
    const doc = await reconcileLibrary(defaultLibrary(), W, d.scan, testClock());
    expect(doc.categories).toEqual(defaultLibrary().categories);
  });

  it('a one-folder rescan replaces the items directly in that folder only', () => {
    const folder = `${R}/课堂放映/单元一`;
    const start = {
      ...defaultLibrary(),
      items: [
        item({ path: `${folder}/old.mp4` }),
        item({ path: `${folder}/deep/x.mp4` }),
        item({ path: `${folder}/same.mp4`, id: 'same' }),
        item({ path: `${R}/教学观摩/y.mp4`, categoryId: 'teaching-observe' }),
      ],
    };
    const doc = applyFolderScan(
      start,
      'classroom-play',
      folder,
      [{ name: 'same.mp4', path: `${folder}/same.mp4`, sizeBytes: 5, isDirectory: false, modifiedAt: null }],
      testClock(),
    );
    expect(doc.items.map((i) => [i.id, i.path])).toEqual([
      ['same', `${folder}/same.mp4`],
      [`res-${folder}/deep/x.mp4`, `${folder}/deep/x.mp4`],
      [`res-${R}/教学观摩/y.mp4`, `${R}/教学观摩/y.mp4`],
    ]);
    expect(itemsIn(doc, 'classroom-play', folder).map((i) => i.name)).toEqual(['same.mp4']);
  });
});

describe('category order and phone files', () => {
  it('a dragged category takes the target place and every category its position', () => {
    const next = reorderCategories(SYSTEM_CATEGORIES, 'mobile-inbox', 'teaching-observe', NOW);
    expect(next.map((c) => [c.id, c.sortOrder])).toEqual([
      ['classroom-play', 0],
      ['mobile-inbox', 1],
      ['teaching-observe', 2],
      ['lecture-training', 3],
      ['premium-lesson', 4],
      ['documents', 5],
      ['software-tools', 6],
      ['other', 7],
    ]);
    expect(next.every((c) => c.updatedAt === NOW)).toBe(true);
  });

  it('received phone files not yet indexed go first into the phone inbox', () => {
    const start = { ...defaultLibrary(), items: [item({ path: `${R}/手机文件传输/a.jpg`, categoryId: 'mobile-inbox', source: 'mobile_upload' })] };
    const doc = addReceived(
      start,
      [
        { name: 'a.jpg', path: `${R}/手机文件传输/a.jpg`, sizeBytes: 1, isDirectory: false },
        { name: 'b.mp4', path: `${R}/手机文件传输/b.mp4`, sizeBytes: 9, isDirectory: false, modifiedAt: '2026-03-01T00:00:00.000Z' },
        { name: 'dir', path: `${R}/手机文件传输/dir`, sizeBytes: 0, isDirectory: true },
      ],
      testClock(),
    );
    expect(doc.items.map((i) => [i.name, i.categoryId, i.source, i.resourceType, i.createdAt])).toEqual([
      ['b.mp4', 'mobile-inbox', 'mobile_upload', 'video', '2026-03-01T00:00:00.000Z'],
      ['a.jpg', 'mobile-inbox', 'mobile_upload', 'video', '2026-01-05T00:00:00.000Z'],
    ]);
    expect(addReceived(doc, [], testClock())).toBe(doc);
  });
});

describe('the library store', () => {
  it('nothing stored or a failing read gives the default; a save stores the normalised document', async () => {
    expect(await loadLibrary((async () => null) as never)).toEqual(defaultLibrary());
    expect(
      await loadLibrary((async () => {
        throw new Error('WORKSPACE_NOT_INITIALIZED: 请先设置工作区。');
      }) as never),
    ).toEqual(defaultLibrary());
    const sent: unknown[] = [];
    const saved = await saveLibrary(
      (async (_cmd: string, args: unknown) => {
        sent.push(args);
        return null;
      }) as never,
      { ...defaultLibrary(), categories: [...defaultLibrary().categories].reverse() },
    );
    expect(saved.categories[0]?.id).toBe('classroom-play');
    expect(sent).toEqual([{ key: 'resources.library.v1', value: saved }]);
  });
});
