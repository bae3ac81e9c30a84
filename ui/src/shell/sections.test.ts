import { describe, expect, it } from 'vitest';
import { sectionFromPath, settingsTabFromPath } from './sections';

describe('the section of a path', () => {
  it.each<[string, string]>([
    ['/', 'today'],
    ['/today', 'today'],
    ['/ai/new', 'ai'],
    ['/teaching', 'teaching'],
    ['/teaching/folder/x', 'teaching'],
    ['/personal-profile', 'personal'],
    ['/meeting-research/123', 'meetingResearch'],
    ['/recycle-bin', 'recycle'],
    ['/settings/devices', 'settings'],
    ['/homeroom', 'homeroom'],
    ['/unknown', 'today'],
    ['/index.html', 'today'],
  ])('%s → %s', (path, section) => {
    expect(sectionFromPath(path)).toBe(section);
  });

  it.each<[string, string]>([
    ['/settings/devices', 'devices'],
    ['/settings/about', 'about'],
    ['/settings', 'files'],
    ['/settings/nothing', 'files'],
    ['/settings/ai/extra', 'ai'],
  ])('settings tab of %s is %s', (path, tab) => {
    expect(settingsTabFromPath(path)).toBe(tab);
  });
});
