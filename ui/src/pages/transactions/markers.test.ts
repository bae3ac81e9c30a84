import { describe, expect, it } from 'vitest';
import { hasRemindMarker, readMarkers, writeMarkers } from './markers';

describe('reading the description markers', () => {
  it.each([
    ['both markers and a note', '[[priority:high]]\n[[remind:1]]\n带上签到表', { priority: 'high', remind: true, note: '带上签到表' }],
    ['a blank after each marker', '[[priority:urgent]] [[remind:0]] 备注', { priority: 'urgent', remind: false, note: '备注' }],
    ['leading white space and CRLF', '  \n[[priority:low]]\r\n[[remind:1]]\r\n  说明  ', { priority: 'low', remind: true, note: '说明' }],
    ['reminder marker alone', '[[remind:1]]\n备注', { priority: 'normal', remind: true, note: '备注' }],
    ['markers only', '[[priority:high]]\n[[remind:0]]', { priority: 'high', remind: false, note: '' }],
    ['a plain note', '只是一段备注', { priority: 'normal', remind: false, note: '只是一段备注' }],
    ['a reminder marker further on', '先写备注\n[[remind:0]]', { priority: 'normal', remind: false, note: '先写备注\n[[remind:0]]' }],
    ['reminder before priority', '[[remind:1]]\n[[priority:high]]', { priority: 'normal', remind: true, note: '[[priority:high]]' }],
    ['an unknown priority', '[[priority:huge]]\n备注', { priority: 'normal', remind: false, note: '[[priority:huge]]\n备注' }],
    ['nothing', null, { priority: 'normal', remind: false, note: '' }],
  ])('%s', (_name, description, expected) => {
    expect(readMarkers(description)).toEqual(expected);
  });

  it('finds a reminder marker anywhere', () => {
    expect(hasRemindMarker('先写备注\n[[remind:0]]')).toBe(true);
    expect(hasRemindMarker('[[priority:high]]\n备注')).toBe(false);
  });
});

describe('writing the description markers', () => {
  it.each([
    ['note, priority and wish', ['带材料', 'high', true], '[[priority:high]]\n[[remind:1]]\n带材料'],
    ['no wish given', ['带材料', 'low', undefined], '[[priority:low]]\n带材料'],
    ['no note', ['   ', 'normal', false], '[[priority:normal]]\n[[remind:0]]'],
    ['default priority', ['', undefined, undefined], '[[priority:normal]]'],
  ] as const)('%s', (_name, [note, priority, remind], expected) => {
    expect(writeMarkers(note, priority, remind)).toBe(expected);
  });

  it('reads back what it wrote', () => {
    const text = writeMarkers('  第一行\n第二行 ', 'urgent', true);
    expect(readMarkers(text)).toEqual({ priority: 'urgent', remind: true, note: '第一行\n第二行' });
  });
});
