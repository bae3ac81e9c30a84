import { describe, expect, it } from 'vitest';
import { NavDrag, nearestItem, type ItemCentre } from './navDrag';
import { PRIMARY_DEFAULT_ORDER } from './sections';

// Items 48 px apart down the side bar, centres at x 40.
const CENTRES: ItemCentre[] = PRIMARY_DEFAULT_ORDER.map((id, i) => ({ id, x: 40, y: 24 + 48 * i }));
const order = [...PRIMARY_DEFAULT_ORDER];

type Step = ['press', number, number] | ['move', number, number] | ['release'] | ['cancel'] | ['click'];

function run(steps: Step[]) {
  const drag = new NavDrag();
  const log: string[] = [];
  let result: string[] | null = null;
  for (const step of steps) {
    if (step[0] === 'press') drag.press('today', step[1], step[2]);
    else if (step[0] === 'move') {
      if (drag.move(step[1], step[2], CENTRES)) log.push('capture');
    } else if (step[0] === 'release') result = drag.release(order);
    else if (step[0] === 'cancel') drag.cancel();
    else log.push(drag.takeClick() ? 'click' : 'swallowed');
  }
  return { result, log, view: drag.view() };
}

describe('dragging the today item', () => {
  it.each<[string, Step[], string[] | null, string[]]>([
    ['a release without movement is a plain click', [['press', 40, 24], ['release'], ['click']], null, ['click']],
    ['5 px is still a click', [['press', 40, 24], ['move', 43, 28], ['release'], ['click']], null, ['click']],
    [
      '6 px starts the drag; dropped on grades it moves there',
      [['press', 40, 24], ['move', 40, 30], ['move', 40, 24 + 48 * 4 + 10], ['release'], ['click']],
      ['teaching', 'resources', 'transactions', 'grades', 'today', 'homeroom', 'toolbox'],
      ['capture', 'swallowed'],
    ],
    [
      'dropped back on itself changes nothing but still swallows the click',
      [['press', 40, 24], ['move', 40, 40], ['move', 40, 20], ['release'], ['click']],
      null,
      ['capture', 'swallowed'],
    ],
    [
      'a cancelled pointer ends the drag without a change',
      [['press', 40, 24], ['move', 40, 200], ['cancel'], ['release'], ['click']],
      null,
      ['capture', 'click'],
    ],
    [
      'only the click right after a drag is swallowed',
      [['press', 40, 24], ['move', 40, 200], ['release'], ['click'], ['click']],
      ['teaching', 'resources', 'transactions', 'grades', 'today', 'homeroom', 'toolbox'],
      ['capture', 'swallowed', 'click'],
    ],
    [
      'a drag released where no click follows does not eat the next press',
      [['press', 40, 24], ['move', 40, 200], ['release'], ['press', 40, 24], ['release'], ['click']],
      null,
      ['capture', 'click'],
    ],
  ])('%s', (_name, steps, expected, log) => {
    const outcome = run(steps);
    expect(outcome.result).toEqual(expected);
    expect(outcome.log).toEqual(log);
  });

  it('shows the dragged item and the nearest target while dragging', () => {
    const drag = new NavDrag();
    drag.press('today', 40, 24);
    expect(drag.view()).toEqual({ dragging: null, target: null });
    drag.move(40, 24 + 48 * 2 + 20, CENTRES);
    expect(drag.view()).toEqual({ dragging: 'today', target: 'resources' });
    drag.move(40, 24 + 48 * 2 + 30, CENTRES);
    expect(drag.view()).toEqual({ dragging: 'today', target: 'transactions' });
  });

  it('ignores presses of other buttons', () => {
    const drag = new NavDrag();
    drag.press('today', 40, 24, 2);
    expect(drag.move(40, 300, CENTRES)).toBe(false);
    expect(drag.release(order)).toBeNull();
  });

  it('the nearest centre counts both directions', () => {
    expect(nearestItem(0, 0, [{ id: 'today', x: 10, y: 0 }, { id: 'grades', x: 0, y: 9 }])).toBe('grades');
    expect(nearestItem(0, 0, [])).toBeNull();
  });
});
