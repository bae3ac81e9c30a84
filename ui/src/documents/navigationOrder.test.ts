import { describe, expect, it } from 'vitest';
import { mergeNavigationOrder, moveNavigationItem, readNavigationOrder } from './navigationOrder';
import { PRIMARY_DEFAULT_ORDER, type PrimarySectionId } from '../shell/sections';

const DEFAULT = [...PRIMARY_DEFAULT_ORDER];

describe('reading the stored navigation order', () => {
  it.each<[string, unknown, PrimarySectionId[]]>([
    [
      'duplicates, a number and an unknown id are dropped; missing ids follow in default order',
      ['toolbox', 'today', 'toolbox', 7, 'nonsense'],
      ['toolbox', 'today', 'teaching', 'resources', 'transactions', 'grades', 'homeroom'],
    ],
    ['"ai" is no navigation item', ['ai', 'grades'], ['grades', 'today', 'teaching', 'resources', 'transactions', 'homeroom', 'toolbox']],
    ['secondary ids are not primary items', ['settings', 'recycle', 'homeroom'], ['homeroom', ...DEFAULT.filter((id) => id !== 'homeroom')]],
    ['an empty list is the default', [], DEFAULT],
    ['an object is unreadable', { today: 1 }, DEFAULT],
    ['a text is unreadable', 'today', DEFAULT],
    ['null is unreadable', null, DEFAULT],
  ])('%s', (_name, stored, expected) => {
    expect(mergeNavigationOrder(stored)).toEqual(expected);
  });

  it.each<[string | null, PrimarySectionId[]]>([
    [null, DEFAULT],
    ['not json', DEFAULT],
    ['["grades"]', ['grades', 'today', 'teaching', 'resources', 'transactions', 'homeroom', 'toolbox']],
  ])('the stored text %j', (text, expected) => {
    expect(readNavigationOrder(text)).toEqual(expected);
  });
});

describe('moving an item', () => {
  it.each<[PrimarySectionId, PrimarySectionId, PrimarySectionId[]]>([
    ['today', 'grades', ['teaching', 'resources', 'transactions', 'grades', 'today', 'homeroom', 'toolbox']],
    ['toolbox', 'today', ['toolbox', 'today', 'teaching', 'resources', 'transactions', 'grades', 'homeroom']],
    ['teaching', 'resources', ['today', 'resources', 'teaching', 'transactions', 'grades', 'homeroom', 'toolbox']],
    ['grades', 'grades', DEFAULT],
  ])('%s onto %s', (dragged, target, expected) => {
    expect(moveNavigationItem(DEFAULT, dragged, target)).toEqual(expected);
  });

  it('a hidden homeroom keeps its place when others move around it', () => {
    // With homeroom hidden, toolbox is dropped on grades: homeroom still follows grades' old neighbour.
    const moved = moveNavigationItem(DEFAULT, 'toolbox', 'grades');
    expect(moved).toEqual(['today', 'teaching', 'resources', 'transactions', 'toolbox', 'grades', 'homeroom']);
    expect(moved.filter((id) => id !== 'homeroom')).toEqual(['today', 'teaching', 'resources', 'transactions', 'toolbox', 'grades']);
  });
});
