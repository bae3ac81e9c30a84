import { describe, expect, it } from 'vitest';
import { CommandError } from './bridge';
import { errorText, plainErrorText } from './errorText';

const agentError = (details?: Record<string, unknown>) =>
  new CommandError({ code: 'AI_AGENT_FAILED', message: '助手暂时无法回答。', retryable: true, details });

describe('the error text of a failure', () => {
  it.each<[string, unknown, string]>([
    [
      'a command error shows only its sentence',
      new CommandError({ code: 'WORKSPACE_NOT_INITIALIZED', message: '请先设置主工作区。', retryable: false }),
      '请先设置主工作区。',
    ],
    ['a plain refusal text keeps its words', 'command file_list missing required key x', 'command file_list missing required key x'],
    ['a text with a code loses the code and blanks', 'PATH_NOT_AUTHORIZED:   路径未授权。', '路径未授权。'],
    ['digits end the code run', 'E2E: 未完成', 'E2E: 未完成'],
    ['a lower-case prefix is kept', 'error: 未完成', 'error: 未完成'],
    ['an ordinary error', new Error('网络中断'), '网络中断'],
    ['neither an error nor a text', { message: 'x' }, '操作未完成，请重试。'],
    ['nothing at all', undefined, '操作未完成，请重试。'],
    ['an agent error with a cause', agentError({ cause: '  超时 ' }), '助手暂时无法回答。（原因：超时）'],
    ['an agent error without details', agentError(), '助手暂时无法回答。'],
    ['an agent error with a blank cause', agentError({ cause: ' \u3000' }), '助手暂时无法回答。'],
    ['an agent error whose cause is no text', agentError({ cause: 5 }), '助手暂时无法回答。'],
    [
      'a cause on another code is not shown',
      new CommandError({ code: 'AI_REQUEST_FAILED', message: '请求失败。', retryable: true, details: { cause: '超时' } }),
      '请求失败。',
    ],
  ])('%s', (_name, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });

  it('the first step alone never names the cause', () => {
    expect(plainErrorText(agentError({ cause: '超时' }))).toBe('助手暂时无法回答。');
  });
});
