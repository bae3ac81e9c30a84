import { describe, expect, it } from 'vitest';
import { petNavigationTarget } from './petNavigation';

describe('pet://navigate', () => {
  it.each<[unknown, ReturnType<typeof petNavigationTarget>]>([
    [{ section: 'copilot' }, { kind: 'copilot' }],
    [{ section: 'today', targetId: 'x' }, { kind: 'go', section: 'today' }],
    [{ section: 'transactions' }, { kind: 'go', section: 'transactions' }],
    [{ section: 'settings' }, { kind: 'go', section: 'settings', path: '/settings/pet' }],
    [{ section: 'grades' }, null],
    [{ section: 'homeroom' }, null],
    [{}, null],
    ['today', null],
    [null, null],
  ])('%j', (payload, target) => {
    expect(petNavigationTarget(payload)).toEqual(target);
  });
});
