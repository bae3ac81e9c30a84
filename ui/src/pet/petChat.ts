// The pet's chat through the copilot: the short history, the request and what a reply
// or a failure shows in the bubble.
import { plainErrorText } from '../shell/errorText';
import type { PetMessage } from './reminders';

export interface ChatTurn {
  role: 'user' | 'assistant';
  content: string;
}

export const HISTORY_TURNS = 12;
export const CHAT_INPUT_MAX = 400;
export const CONFIRM_PROMPT = '确认执行';

export function keepLast(history: readonly ChatTurn[], turn: ChatTurn): ChatTurn[] {
  return [...history, turn].slice(-HISTORY_TURNS);
}

export function petAgentRequest(prompt: string, conversation: readonly ChatTurn[], confirmedMutations: unknown[] | null) {
  return {
    prompt,
    mode: 'platform-copilot',
    attachmentPath: null,
    specialistId: null,
    conversation: conversation.map((t) => ({ role: t.role, content: t.content })),
    simulateFailure: false,
    simulateCancel: false,
    currentSection: 'today',
    confirmed: confirmedMutations !== null,
    confirmedMutations,
  };
}

export function chatMessage(text: string, now: number, priority = 70): PetMessage {
  return { id: `chat-${now}`, kind: 'chat', text, priority, action: 'none' };
}

export const THINKING_TEXT = '我在想…';

export const NEED_KEY_MESSAGE: PetMessage = {
  id: 'chat-need-key',
  kind: 'chat',
  text: '还没有填写 DeepSeek API Key，我没法说话。去设置里填一下吧。',
  priority: 70,
  action: 'open-settings',
};

export function confirmationMessage(reply: { confirmationSummary?: unknown; content?: unknown }, now: number): PetMessage {
  const summary = Array.isArray(reply.confirmationSummary)
    ? reply.confirmationSummary.filter((s): s is string => typeof s === 'string' && s.trim() !== '').join('；')
    : '';
  const content = typeof reply.content === 'string' ? reply.content.trim() : '';
  return {
    id: `chat-confirm-${now}`,
    kind: 'chat',
    text: summary || content || '这步会改平台数据，确认后我再做。',
    priority: 80,
    action: 'none',
  };
}

export function replyContent(reply: { content?: unknown }): string {
  const content = typeof reply.content === 'string' ? reply.content.trim() : '';
  return content || '好的。';
}

// The error text without its code; a missing key in other words points to the settings.
export function chatFailureText(failure: unknown): string {
  if (!(failure instanceof Error)) return '这次没说上，请再试一次。';
  const text = plainErrorText(failure);
  if (text.includes('API') || text.includes('Key')) return '还没有填写 DeepSeek API Key，去设置里填一下吧。';
  return text;
}
