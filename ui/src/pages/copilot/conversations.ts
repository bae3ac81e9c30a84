// The copilot's conversations as the page keeps them in local storage, and the request
// of one turn. Plain functions: the panel holds the state and writes it back.
import { separatorOf } from '../../shell/paths';

export const CONVERSATIONS_KEY = 'quorvane.copilot.conversations.v1';
export const MAX_CONVERSATIONS = 30;
export const TITLE_LENGTH = 28;
export const NEW_TITLE = '新对话';

export interface CopilotMessage {
  role: 'user' | 'assistant';
  content: string;
  status?: 'pending' | 'error';
}

export interface Conversation {
  id: string;
  title: string;
  messages: CopilotMessage[];
  updatedAt: string;
}

export interface ConversationStore {
  currentId: string;
  conversations: Conversation[];
}

export interface Clock {
  now(): Date;
  random(): number;
}

export const systemClock: Clock = { now: () => new Date(), random: Math.random };

function randomBase36(clock: Clock, length: number): string {
  let out = '';
  while (out.length < length) out += Math.floor(clock.random() * 36).toString(36);
  return out.slice(0, length);
}

export function newConversation(clock: Clock = systemClock): Conversation {
  const now = clock.now();
  return { id: `chat-${now.getTime()}-${randomBase36(clock, 5)}`, title: NEW_TITLE, messages: [], updatedAt: now.toISOString() };
}

// White-space runs become single blanks; at most 28 characters.
export function titleOf(messages: readonly CopilotMessage[]): string {
  const first = messages.find((m) => m.role === 'user');
  const text = (first?.content ?? '').replace(/\s+/g, ' ').trim();
  if (text === '') return NEW_TITLE;
  return Array.from(text).slice(0, TITLE_LENGTH).join('');
}

function readMessage(raw: unknown): CopilotMessage | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const m = raw as { role?: unknown; content?: unknown; status?: unknown };
  if (m.role !== 'user' && m.role !== 'assistant') return null;
  if (typeof m.content !== 'string') return null;
  if (m.status === 'pending') return null;
  return m.status === 'error' ? { role: m.role, content: m.content, status: 'error' } : { role: m.role, content: m.content };
}

// The stored record: entries without an id or a message list are dropped, the first 30
// kept; none left gives one new conversation; the current id falls back to the first.
export function readConversations(text: string | null, clock: Clock = systemClock): ConversationStore {
  let parsed: unknown = null;
  try {
    parsed = text === null ? null : JSON.parse(text);
  } catch {
    parsed = null;
  }
  const record = typeof parsed === 'object' && parsed !== null ? (parsed as { currentId?: unknown; conversations?: unknown }) : {};
  const list = Array.isArray(record.conversations) ? record.conversations : [];
  const conversations: Conversation[] = [];
  for (const raw of list) {
    if (typeof raw !== 'object' || raw === null) continue;
    const c = raw as { id?: unknown; title?: unknown; messages?: unknown; updatedAt?: unknown };
    if (typeof c.id !== 'string' || c.id === '' || !Array.isArray(c.messages)) continue;
    const messages = c.messages.map(readMessage).filter((m): m is CopilotMessage => m !== null);
    conversations.push({
      id: c.id,
      title: typeof c.title === 'string' && c.title !== '' ? c.title : titleOf(messages),
      messages,
      updatedAt: typeof c.updatedAt === 'string' ? c.updatedAt : clock.now().toISOString(),
    });
    if (conversations.length === MAX_CONVERSATIONS) break;
  }
  if (conversations.length === 0) conversations.push(newConversation(clock));
  const first = conversations[0] as Conversation;
  const currentId =
    typeof record.currentId === 'string' && conversations.some((c) => c.id === record.currentId) ? record.currentId : first.id;
  return { currentId, conversations };
}

// What is written back: no pending message, at most 30 conversations.
export function writeConversations(store: ConversationStore): string {
  return JSON.stringify({
    currentId: store.currentId,
    conversations: store.conversations.slice(0, MAX_CONVERSATIONS).map((c) => ({
      ...c,
      messages: c.messages.filter((m) => m.status !== 'pending'),
    })),
  });
}

export function currentConversation(store: ConversationStore): Conversation {
  return store.conversations.find((c) => c.id === store.currentId) ?? (store.conversations[0] as Conversation);
}

// "新建对话": an empty current conversation stays; otherwise a new one goes first and
// the empty ones are dropped.
export function startConversation(store: ConversationStore, clock: Clock = systemClock): ConversationStore {
  if (currentConversation(store).messages.length === 0) return store;
  const fresh = newConversation(clock);
  const kept = store.conversations.filter((c) => c.messages.length > 0);
  return { currentId: fresh.id, conversations: [fresh, ...kept].slice(0, MAX_CONVERSATIONS) };
}

export function deleteConversation(store: ConversationStore, id: string, clock: Clock = systemClock): ConversationStore {
  const rest = store.conversations.filter((c) => c.id !== id);
  if (rest.length === 0) {
    const fresh = newConversation(clock);
    return { currentId: fresh.id, conversations: [fresh] };
  }
  const currentId = store.currentId === id ? (rest[0] as Conversation).id : store.currentId;
  return { currentId, conversations: rest };
}

// Replaces one conversation's messages, renewing its title and time.
export function withMessages(
  store: ConversationStore,
  id: string,
  messages: CopilotMessage[],
  clock: Clock = systemClock,
): ConversationStore {
  return {
    ...store,
    conversations: store.conversations.map((c) =>
      c.id === id ? { ...c, messages, title: titleOf(messages), updatedAt: clock.now().toISOString() } : c,
    ),
  };
}

// ---- one turn --------------------------------------------------------------------------

export interface Attachment {
  path: string;
  name: string;
}

export interface AiAgentReply {
  content?: string | null;
  needsConfirmation?: boolean;
  confirmationSummary?: string[] | null;
  pendingMutations?: unknown[] | null;
  platformApplied?: boolean;
  platformSummary?: string[] | null;
  [key: string]: unknown;
}

export function fileName(path: string): string {
  const cut = path.lastIndexOf(separatorOf(path));
  return cut < 0 ? path : path.slice(cut + 1);
}

export function promptOf(text: string, attachment: Attachment | null, confirming: boolean): string {
  const typed = text.trim();
  if (typed !== '') return typed;
  if (confirming) return '确认执行';
  if (attachment) return `请阅读「${attachment.name}」并说明写了什么`;
  return '';
}

export function userMessageText(prompt: string, attachment: Attachment | null, confirming: boolean): string {
  return attachment && !confirming ? `${prompt}\n（附件：${attachment.name}）` : prompt;
}

export interface TurnInput {
  prompt: string;
  attachment: Attachment | null;
  earlier: readonly CopilotMessage[];
  currentSection: string;
  confirmedMutations: unknown[] | null;
}

export function agentRequest(turn: TurnInput): Record<string, unknown> {
  return {
    prompt: turn.prompt,
    mode: 'platform-copilot',
    attachmentPath: turn.attachment?.path ?? null,
    specialistId: null,
    conversation: turn.earlier.filter((m) => m.status !== 'pending').map((m) => ({ role: m.role, content: m.content })),
    simulateFailure: false,
    simulateCancel: false,
    currentSection: turn.currentSection,
    confirmed: turn.confirmedMutations !== null,
    confirmedMutations: turn.confirmedMutations,
  };
}

export function confirmationSummary(reply: AiAgentReply): string {
  const parts = (reply.confirmationSummary ?? []).filter((s) => typeof s === 'string' && s.trim() !== '');
  return parts.length > 0 ? parts.join('；') : '将执行删除或清空操作';
}

export function appliedLine(reply: AiAgentReply): string {
  const parts = (reply.platformSummary ?? []).filter((s) => typeof s === 'string' && s.trim() !== '');
  return parts.length > 0 ? parts.join('；') : '已同步平台数据';
}

export function replyText(reply: AiAgentReply): string {
  const content = typeof reply.content === 'string' ? reply.content.trim() : '';
  return content || '已完成。';
}

// The full text of a failure, code and message.
export function failureFullText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return '操作未完成，请重试。';
}

export const ATTACHMENT_EXTENSIONS = ['docx', 'doc', 'pdf', 'xlsx', 'xls', 'pptx', 'ppt', 'txt', 'md'];
