import { describe, expect, it } from 'vitest';
import { TOOLBOX_CATALOG, deliveryLabel, filterTools } from './catalog';

describe('the toolbox catalogue', () => {
  it('lists the twelve packages the program carries, then the three outside tools', () => {
    expect(TOOLBOX_CATALOG.map((t) => t.id)).toEqual([
      'roll-call',
      'classroom-timer',
      'random-group',
      'classroom-scoreboard',
      'fullscreen-text',
      'lucky-wheel',
      'lesson-flow-timer',
      'deadline-countdown',
      'image-toolkit',
      'filename-list',
      'text-cleaner',
      'qr-generator',
      '7-zip',
      'handbrake',
      'pdf24',
    ]);
  });

  it.each([
    ['roll-call', 'Quorvane-点名器-v1.0.0-win-x64.zip', '点名器.exe', '独立 EXE', '点名器.exe、名单.txt'],
    ['qr-generator', 'Quorvane-二维码生成器-v1.1.0-win-x64.zip', '二维码生成器.html', '离线网页', '二维码生成器.html、使用说明.txt'],
    ['image-toolkit', 'Quorvane-图片处理器-v2.0.0-win-x64.zip', '图片处理器.exe', '独立 EXE', '图片处理器.exe、使用说明.txt'],
    ['pdf24', '', '官方安装包', '官方链接', '官方安装包（从官网获取）'],
  ])('%s unpacks %s and starts with %s', (id, packageFileName, launchFile, delivery, includes) => {
    const tool = TOOLBOX_CATALOG.find((t) => t.id === id)!;
    expect(tool.packageFileName).toBe(packageFileName);
    expect(tool.launchFile).toBe(launchFile);
    expect(deliveryLabel(tool)).toBe(delivery);
    expect(tool.includes).toBe(includes);
  });

  it('every tool has three tags and three steps; outside tools point to their official page', () => {
    for (const tool of TOOLBOX_CATALOG) {
      expect(tool.tags).toHaveLength(3);
      expect(tool.steps).toHaveLength(3);
      if (tool.delivery === 'remote') {
        expect(tool.downloadUrl).toMatch(/^https:\/\//);
        expect(tool.description.endsWith('平台仅提供官方页面入口，不托管第三方安装包。')).toBe(true);
      }
    }
  });

  it.each([
    ['双击即用', ['roll-call']],
    ['  PDF24 ', ['pdf24']],
    ['课堂计时', ['classroom-timer', 'lesson-flow-timer']],
    ['handbrake', ['handbrake']],
    ['没有这种工具', []],
  ])('the query %j finds %j', (query, ids) => {
    expect(filterTools(TOOLBOX_CATALOG, query).map((t) => t.id)).toEqual(ids);
  });

  it('a blank query keeps every tool', () => {
    expect(filterTools(TOOLBOX_CATALOG, '  ')).toHaveLength(15);
  });
});
