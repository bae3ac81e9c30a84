import { describe, expect, it } from 'vitest';
import { CommandError } from '../shell/bridge';
import { chatFailureText, confirmationMessage, keepLast, petAgentRequest, replyContent, type ChatTurn } from './petChat';
import { readAppearance, mediaAddress } from './PetApp';

describe('pet chat', () => {
  it('keeps the last 12 turns', () => {
    let history: ChatTurn[] = [];
    for (let i = 0; i < 14; i++) history = keepLast(history, { role: i % 2 ? 'assistant' : 'user', content: String(i) });
    expect(history.map((t) => t.content)).toEqual(['2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12', '13']);
  });

  it('asks the copilot from the today section, confirmed only with held changes', () => {
    const history: ChatTurn[] = [{ role: 'user', content: '删掉周五的待办' }];
    expect(petAgentRequest('你好', history, null)).toEqual({
      prompt: '你好',
      mode: 'platform-copilot',
      attachmentPath: null,
      specialistId: null,
      conversation: [{ role: 'user', content: '删掉周五的待办' }],
      simulateFailure: false,
      simulateCancel: false,
      currentSection: 'today',
      confirmed: false,
      confirmedMutations: null,
    });
    const held = [{ op: 'task_delete' }];
    expect(petAgentRequest('确认执行', history, held)).toMatchObject({ confirmed: true, confirmedMutations: held });
  });

  it.each([
    [{ confirmationSummary: ['删除待办「交教案」', '清空班费'], content: 'x' }, '删除待办「交教案」；清空班费'],
    [{ confirmationSummary: [], content: ' 要删掉吗？ ' }, '要删掉吗？'],
    [{}, '这步会改平台数据，确认后我再做。'],
  ])('a confirmation request shows %j', (reply, text) => {
    expect(confirmationMessage(reply, 5)).toEqual({ id: 'chat-confirm-5', kind: 'chat', text, priority: 80, action: 'none' });
  });

  it.each([
    [{ content: '  好呀 ' }, '好呀'],
    [{ content: '' }, '好的。'],
  ])('a reply shows %j', (reply, text) => {
    expect(replyContent(reply)).toBe(text);
  });

  it.each([
    [new CommandError({ code: 'AI_AGENT_FAILED', message: '网络超时，请稍后再试。', retryable: true }), '网络超时，请稍后再试。'],
    [new CommandError({ code: 'AI_API_KEY_MISSING', message: '请先配置 DeepSeek API Key。', retryable: false }), '还没有填写 DeepSeek API Key，去设置里填一下吧。'],
    ['refused by the framework', '这次没说上，请再试一次。'],
    [{ odd: true }, '这次没说上，请再试一次。'],
  ])('a failure %#', (failure, text) => {
    expect(chatFailureText(failure)).toBe(text);
  });
});

describe('pet appearance', () => {
  it('keeps embedded media and reads a complete appearance; an incomplete one is refused', () => {
    expect(mediaAddress('/pets/haha/idle.webm')).toBe('/pets/haha/idle.webm');
    expect(mediaAddress('data:image/png;base64,AA')).toBe('data:image/png;base64,AA');
    expect(mediaAddress('/pets/x.png')).toBe('/pets/x.png');
    const state = (src: string) => ({ src, mediaType: 'image', playbackRate: 0 });
    const read = readAppearance({
      id: 'cat',
      displayName: '猫',
      fallback: '/pets/cat/f.png',
      states: { idle: state('/i.png'), waving: state('/w.png'), celebrating: state('/c.png'), resting: state('/r.png') },
    });
    expect(read?.states.idle).toEqual({ src: '/i.png', mediaType: 'image', playbackRate: 1 });
    expect(readAppearance({ states: { idle: state('/i.png') } })).toBeNull();
    expect(readAppearance(null)).toBeNull();
  });
});
