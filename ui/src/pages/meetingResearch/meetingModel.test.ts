import { describe, expect, it } from 'vitest';
import {
  attachmentProblem,
  attachmentsRemoved,
  dropOutcome,
  formatAudioDuration,
  formatSize,
  hoverKind,
  type MeetingAttachment,
} from './meetingModel';

const MB = 1_048_576;

describe('attachment checks', () => {
  it.each([
    ['audio', 'talk.mp3', 30 * MB, '单个语音不能超过 25 MB'],
    ['audio', 'photo.png', 1000, '语音仅支持 MP3、WAV、M4A、AAC'],
    ['image', 'notes.PDF', 1000, '图片仅支持 JPG、JPEG、PNG、WEBP'],
    ['image', 'empty.jpg', 0, '图片文件不能为空'],
    ['image', 'big.WEBP', 10 * MB + 1, '单个图片不能超过 10 MB'],
    ['image', 'edge.jpeg', 10 * MB, null],
    ['audio', 'C:\\录音\\a.M4A', 25 * MB, null],
  ] as const)('%s %s of %d bytes', (kind, name, size, message) => {
    expect(attachmentProblem(kind, name, size)).toBe(message);
  });
});

describe('attachment texts', () => {
  it.each([
    [10, '1 KB'],
    [1536, '2 KB'],
    [MB - 1, '1024 KB'],
    [MB, '1.0 MB'],
    [2.25 * MB, '2.3 MB'],
  ])('%d bytes show as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [65, '1:05'],
    [59.6, '1:00'],
    [null, '时长待读取'],
    [Number.NaN, '时长待读取'],
  ])('%s seconds show as %s', (s, text) => {
    expect(formatAudioDuration(s)).toBe(text);
  });
});

describe('desktop drops', () => {
  it.each([
    [['a.png', 'b.JPG'], 'image'],
    [['a.mp3'], 'audio'],
    [['a.png', 'b.mp3'], null],
    [['a.txt'], null],
  ] as const)('%j highlights %s', (paths, kind) => {
    expect(hoverKind(paths)).toBe(kind);
  });

  it.each([
    [2, [], { kind: 'success', text: '已拖拽导入 2 个附件' }],
    [1, ['x：格式不支持'], { kind: 'success', text: '已导入 1 个，另有 1 个失败' }],
    [0, ['x.txt：格式不支持'], { kind: 'error', text: 'x.txt：格式不支持' }],
    [0, [], { kind: 'error', text: '没有可导入的图片或语音文件' }],
  ])('%d imported, failures %j', (n, failures, outcome) => {
    expect(dropOutcome(n, failures)).toEqual(outcome);
  });
});

it('removes on save only the stored attachments no longer listed', () => {
  const a = (path: string): MeetingAttachment => ({ id: path, name: path, path, size: 1 });
  expect(attachmentsRemoved([a('1'), a('2'), a('3')], [a('2'), a('9')]).map((x) => x.path)).toEqual(['1', '3']);
});
