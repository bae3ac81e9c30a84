import { describe, expect, it } from 'vitest';
import {
  agentRequest,
  appliedLine,
  confirmationSummary,
  deleteConversation,
  fileName,
  promptOf,
  readConversations,
  replyText,
  startConversation,
  titleOf,
  userMessageText,
  withMessages,
  writeConversations,
  type Clock,
  type Conversation,
  type ConversationStore,
} from './conversations';

function fixedClock(ms = 1_700_000_000_000): Clock {
  let n = 0;
  return { now: () => new Date(ms + n++), random: () => 0.5 };
}

const chat = (id: string, texts: string[] = []): Conversation => ({
  id,
  title: texts[0] ?? '新对话',
  messages: texts.map((content, i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content })),
  updatedAt: '2026-12-01T00:00:00.000Z',
});

describe('reading the stored conversations', () => {
  it('keeps the first 30 of 35 and falls back to the first as current', () => {
    const conversations = Array.from({ length: 35 }, (_, i) => chat(`c${i}`, [`问题 ${i}`]));
    const store = readConversations(JSON.stringify({ currentId: 'c33', conversations }), fixedClock());
    expect(store.conversations).toHaveLength(30);
    expect(store.conversations[29]?.id).toBe('c29');
    expect(store.currentId).toBe('c0');
  });

  it.each([
    ['text that is no JSON', '{not json'],
    ['nothing stored', null],
    ['only broken entries', JSON.stringify({ conversations: [{ id: '', messages: [] }, { id: 'x' }, 7] })],
  ])('%s starts with one empty conversation', (_name, text) => {
    const store = readConversations(text, fixedClock());
    expect(store.conversations).toHaveLength(1);
    expect(store.conversations[0]).toMatchObject({ title: '新对话', messages: [] });
    expect(store.conversations[0]?.id).toMatch(/^chat-1700000000000-[0-9a-z]{5}$/);
    expect(store.currentId).toBe(store.conversations[0]?.id);
  });

  it('drops pending messages on the way in and on the way out, keeps failed replies', () => {
    const stored = {
      currentId: 'a',
      conversations: [
        {
          ...chat('a'),
          messages: [
            { role: 'user', content: '周三第三节改成初一（3）班' },
            { role: 'assistant', content: '回复失败：AI_AGENT_FAILED: 超时', status: 'error' },
            { role: 'assistant', content: '', status: 'pending' },
          ],
        },
      ],
    };
    const store = readConversations(JSON.stringify(stored), fixedClock());
    expect(store.conversations[0]?.messages.map((m) => m.status)).toEqual([undefined, 'error']);
    const withPending = withMessages(store, 'a', [
      ...(store.conversations[0]?.messages ?? []),
      { role: 'assistant', content: '', status: 'pending' },
    ]);
    const written = JSON.parse(writeConversations(withPending)) as ConversationStore;
    expect(written.conversations[0]?.messages).toHaveLength(2);
  });
});

describe('titles', () => {
  it.each([
    [[{ role: 'user' as const, content: '  提醒我\n\n周五   交教案 ' }], '提醒我 周五 交教案'],
    [[{ role: 'user' as const, content: '一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十' }], '一二三四五六七八九十一二三四五六七八九十一二三四五六七八'],
    [[{ role: 'user' as const, content: '   ' }], '新对话'],
    [[], '新对话'],
  ])('%j → %s', (messages, title) => {
    expect(titleOf(messages)).toBe(title);
  });
});

describe('new, choose and delete', () => {
  it('a new conversation is not made while the current one is empty', () => {
    const store: ConversationStore = { currentId: 'e', conversations: [chat('e'), chat('b', ['x', 'y'])] };
    expect(startConversation(store, fixedClock())).toBe(store);
  });

  it('a new conversation goes first and empty ones are dropped', () => {
    const store: ConversationStore = { currentId: 'b', conversations: [chat('e'), chat('b', ['x', 'y'])] };
    const next = startConversation(store, fixedClock());
    expect(next.conversations.map((c) => c.id)).toEqual([next.currentId, 'b']);
    expect(next.conversations[0]?.title).toBe('新对话');
  });

  it.each([
    ['the current one: the first remaining becomes current', 'b', ['a', 'c'], 'a'],
    ['another one: the current stays', 'c', ['a', 'b'], 'b'],
  ])('deleting %s', (_name, id, left, current) => {
    const store: ConversationStore = { currentId: 'b', conversations: [chat('a', ['1']), chat('b', ['2']), chat('c', ['3'])] };
    const next = deleteConversation(store, id, fixedClock());
    expect(next.conversations.map((c) => c.id)).toEqual(left);
    expect(next.currentId).toBe(current);
  });

  it('deleting the last one leaves a new empty conversation', () => {
    const next = deleteConversation({ currentId: 'a', conversations: [chat('a', ['1'])] }, 'a', fixedClock());
    expect(next.conversations).toHaveLength(1);
    expect(next.conversations[0]?.messages).toEqual([]);
    expect(next.currentId).toBe(next.conversations[0]?.id);
  });
});

describe('one turn', () => {
  const file = { path: '/home/t/资料/期中成绩.xlsx', name: '期中成绩.xlsx' };
  it.each([
    ['  提醒我周五交教案 ', null, false, '提醒我周五交教案', '提醒我周五交教案'],
    ['', file, false, '请阅读「期中成绩.xlsx」并说明写了什么', '请阅读「期中成绩.xlsx」并说明写了什么\n（附件：期中成绩.xlsx）'],
    ['导入这份成绩', file, false, '导入这份成绩', '导入这份成绩\n（附件：期中成绩.xlsx）'],
    ['', file, true, '确认执行', '确认执行'],
    ['  ', null, false, '', ''],
  ])('typed %j', (typed, attachment, confirming, prompt, shown) => {
    expect(promptOf(typed, attachment, confirming)).toBe(prompt);
    expect(userMessageText(prompt, attachment, confirming)).toBe(shown);
  });

  it('sends the earlier messages, failed ones included, and confirmation only with the changes', () => {
    const earlier = [
      { role: 'user' as const, content: '删掉周五的待办' },
      { role: 'assistant' as const, content: '回复失败：x', status: 'error' as const },
    ];
    const plain = agentRequest({ prompt: '再试一次', attachment: file, earlier, currentSection: 'transactions', confirmedMutations: null });
    expect(plain).toEqual({
      prompt: '再试一次',
      mode: 'platform-copilot',
      attachmentPath: '/home/t/资料/期中成绩.xlsx',
      specialistId: null,
      conversation: [
        { role: 'user', content: '删掉周五的待办' },
        { role: 'assistant', content: '回复失败：x' },
      ],
      simulateFailure: false,
      simulateCancel: false,
      currentSection: 'transactions',
      confirmed: false,
      confirmedMutations: null,
    });
    const changes = [{ kind: 'task_delete', id: 't1' }];
    const confirmed = agentRequest({ prompt: '再试一次', attachment: null, earlier, currentSection: 'today', confirmedMutations: changes });
    expect(confirmed).toMatchObject({ confirmed: true, confirmedMutations: changes, attachmentPath: null });
  });

  it.each([
    [{ confirmationSummary: ['删除待办「交教案」', '清空班费'] }, '删除待办「交教案」；清空班费'],
    [{ confirmationSummary: [] }, '将执行删除或清空操作'],
    [{}, '将执行删除或清空操作'],
  ])('confirmation summary %#', (reply, text) => {
    expect(confirmationSummary(reply)).toBe(text);
  });

  it.each([
    [{ platformSummary: ['课表已更新', '新增待办 1 项'] }, '课表已更新；新增待办 1 项'],
    [{ platformSummary: null }, '已同步平台数据'],
  ])('applied line %#', (reply, text) => {
    expect(appliedLine(reply)).toBe(text);
  });

  it.each([
    [{ content: '  好的，已改。 ' }, '好的，已改。'],
    [{ content: '' }, '已完成。'],
    [{ content: null }, '已完成。'],
  ])('reply text %#', (reply, text) => {
    expect(replyText(reply)).toBe(text);
  });

  it.each([
    ['/home/t/a\\b.docx', 'a\\b.docx'],
    ['C:\\Users\\t\\教案.docx', '教案.docx'],
  ])('file name of %s', (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});
