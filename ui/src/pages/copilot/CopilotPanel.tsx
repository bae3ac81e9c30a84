// The copilot of the main window, "对平台说": the top-bar switch, the compact panel
// under it and the expanded window with the conversation history.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { invoke, openDialog } from '../../shell/bridge';
import { useShell } from '../../shell/ShellContext';
import { readLocal, writeLocal } from '../../shell/storage';
import {
  agentRequest,
  appliedLine,
  ATTACHMENT_EXTENSIONS,
  CONVERSATIONS_KEY,
  confirmationSummary,
  currentConversation,
  deleteConversation,
  failureFullText,
  fileName,
  promptOf,
  readConversations,
  replyText,
  startConversation,
  userMessageText,
  withMessages,
  writeConversations,
  type AiAgentReply,
  type Attachment,
  type ConversationStore,
  type CopilotMessage,
} from './conversations';
import './copilot.css';

// Open and expanded, shared by the switch in the top bar and the panel.
interface PanelView {
  open: boolean;
  expanded: boolean;
}
let view: PanelView = { open: false, expanded: false };
const viewListeners = new Set<() => void>();
function setView(next: PanelView): void {
  view = next;
  for (const l of viewListeners) l();
}
function usePanelView(): PanelView {
  return useSyncExternalStore(
    (l) => {
      viewListeners.add(l);
      return () => viewListeners.delete(l);
    },
    () => view,
  );
}
export const openCopilot = () => setView({ ...view, open: true });
const closeCopilot = () => setView({ open: false, expanded: false });

export function CopilotSwitch() {
  const { open } = usePanelView();
  return (
    <button
      type="button"
      className={`topbar-button copilot-switch${open ? ' copilot-switch--open' : ''}`}
      data-copilot-switch=""
      aria-label="对平台说一句话"
      aria-expanded={open}
      title="对平台说一句话（Ctrl+J）"
      onClick={() => (open ? closeCopilot() : openCopilot())}
    >
      AI
    </button>
  );
}

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

function Thread({ messages, expanded }: { messages: CopilotMessage[]; expanded: boolean }) {
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [messages]);
  if (messages.length === 0) {
    return (
      <div className="copilot-thread copilot-thread--empty">
        <p>
          试试：「周三第三节改成初一（3）班」「提醒我周五交教案」「班费支出 20 元买粉笔」
          {expanded ? '。放大后可附上成绩 Excel，说「导入这份成绩」。也可改班级课表和名单。' : ''}
        </p>
      </div>
    );
  }
  return (
    <div className="copilot-thread" aria-live="polite">
      {messages.map((m, i) => (
        <div
          key={i}
          className={`copilot-message copilot-message--${m.role}${m.status ? ` copilot-message--${m.status}` : ''}`}
        >
          {m.status === 'pending' ? '正在处理…' : m.content}
        </div>
      ))}
      <div ref={end} />
    </div>
  );
}

export function CopilotPanel({ section }: { section: string }) {
  const { go, refresh, setToast } = useShell();
  const { open, expanded } = usePanelView();
  const [store, setStore] = useState<ConversationStore>(() => readConversations(readLocal(CONVERSATIONS_KEY)));
  const [input, setInput] = useState('');
  const [attachment, setAttachment] = useState<Attachment | null>(null);
  const [configured, setConfigured] = useState(false);
  const [sending, setSending] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const storeRef = useRef(store);
  storeRef.current = store;

  useEffect(() => {
    writeLocal(CONVERSATIONS_KEY, writeConversations(store));
  }, [store]);

  // Opening asks whether the service is configured and puts the focus in the input.
  useEffect(() => {
    if (!open) return undefined;
    let current = true;
    invoke<{ configured?: boolean }>('ai_configuration')
      .then((c) => current && setConfigured(c?.configured === true))
      .catch(() => current && setConfigured(false));
    const timer = window.setTimeout(() => field.current?.focus(), 0);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [open, expanded]);

  // Ctrl+J from anywhere but another text field; the pet's navigation opens it too.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === 'j') {
        if (isTextEntry(e.target) && !panel.current?.contains(e.target as Node)) return;
        e.preventDefault();
        openCopilot();
        return;
      }
      if (e.key === 'Escape' && view.open) {
        if (view.expanded) setView({ open: true, expanded: false });
        else closeCopilot();
      }
    };
    const onOpen = () => openCopilot();
    window.addEventListener('keydown', onKey);
    window.addEventListener('quorvane:open-copilot', onOpen);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('quorvane:open-copilot', onOpen);
    };
  }, []);

  // The compact panel closes on a press outside it (the switch toggles by itself).
  useEffect(() => {
    if (!open || expanded) return undefined;
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target || panel.current?.contains(target)) return;
      if (target.closest?.('[data-copilot-switch]')) return;
      closeCopilot();
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, [open, expanded]);

  const conversation = currentConversation(store);

  const clearComposer = () => {
    setInput('');
    setAttachment(null);
  };

  const newChat = () => {
    if (sending) return;
    clearComposer();
    setStore((s) => startConversation(s));
  };

  const choose = (id: string) => {
    if (sending) return;
    clearComposer();
    setStore((s) => ({ ...s, currentId: id }));
  };

  const remove = (id: string) => {
    if (sending) return;
    if (id === store.currentId) clearComposer();
    setStore((s) => deleteConversation(s, id));
  };

  const attach = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({
        title: '选择要让助手阅读的文件',
        multiple: false,
        filters: [{ name: '文档', extensions: ATTACHMENT_EXTENSIONS }],
      });
    } catch (e) {
      setToast({ kind: 'error', text: failureFullText(e) });
      return;
    }
    const path = Array.isArray(picked) ? picked[0] ?? null : picked;
    if (!path) return;
    const name = fileName(path);
    setAttachment({ path, name });
    setToast({ kind: 'info', text: `已附上「${name}」，发送后助手会阅读正文` });
  };

  const setMessages = (id: string, messages: CopilotMessage[]) => setStore((s) => withMessages(s, id, messages));

  // One turn; a confirmed re-send replaces the exchange it confirms.
  const turn = useCallback(
    async (id: string, prompt: string, earlier: CopilotMessage[], file: Attachment | null, mutations: unknown[] | null) => {
      const confirming = mutations !== null;
      const user: CopilotMessage = { role: 'user', content: userMessageText(prompt, file, confirming) };
      setMessages(id, [...earlier, user, { role: 'assistant', content: '', status: 'pending' }]);
      let reply: AiAgentReply;
      try {
        reply = await invoke<AiAgentReply>('ai_agent_send', {
          request: agentRequest({ prompt, attachment: file, earlier, currentSection: section, confirmedMutations: mutations }),
        });
      } catch (e) {
        const text = failureFullText(e);
        setMessages(id, [...earlier, user, { role: 'assistant', content: `回复失败：${text}`, status: 'error' }]);
        setToast({ kind: 'error', text: `发送失败：${text}` });
        return;
      }
      if (reply.needsConfirmation && !confirming) {
        const summary = confirmationSummary(reply);
        const content = typeof reply.content === 'string' && reply.content.trim() !== '' ? reply.content : summary;
        setMessages(id, [...earlier, user, { role: 'assistant', content }]);
        if (window.confirm(`${summary}\n\n确认后才会改动平台数据。`)) {
          await turn(id, prompt, earlier, file, Array.isArray(reply.pendingMutations) ? reply.pendingMutations : []);
        }
        return;
      }
      setMessages(id, [...earlier, user, { role: 'assistant', content: replyText(reply) }]);
      if (reply.platformApplied === true) {
        window.dispatchEvent(new CustomEvent('quorvane:platform-data-changed', { detail: { summary: reply.platformSummary ?? [] } }));
        window.dispatchEvent(new Event('quorvane:homeroom-changed'));
        window.dispatchEvent(new Event('quorvane:grades-changed'));
        void refresh({ quiet: true });
        setToast({ kind: 'success', text: appliedLine(reply) });
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [section, refresh, setToast],
  );

  const send = async () => {
    if (sending) return;
    const prompt = promptOf(input, attachment, false);
    if (prompt === '') return;
    if (!configured) {
      setToast({ kind: 'info', text: '请先到「设置 → AI 服务」填写 DeepSeek API Key' });
      go('settings', '/settings/ai');
      closeCopilot();
      return;
    }
    const id = storeRef.current.currentId;
    const earlier = currentConversation(storeRef.current).messages.filter((m) => m.status !== 'pending');
    setInput('');
    setSending(true);
    try {
      await turn(id, prompt, earlier, attachment, null);
    } finally {
      setSending(false);
    }
  };

  const blank = input.trim() === '';
  const onFieldKey = (e: ReactKeyboardEvent<HTMLTextAreaElement | HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  if (!open) return null;

  if (!expanded) {
    return (
      <div ref={panel} className="copilot-panel" role="dialog" aria-label="平台助手">
        <div className="copilot-head">
          <div>
            <h2 className="copilot-head__title">对平台说</h2>
            <p className="copilot-head__text">改课表、待办、通知，也可改班级课表、名单、班费和成绩。删除会先确认。</p>
          </div>
          <div className="copilot-head__actions">
            <button type="button" className="copilot-link" disabled={sending} onClick={newChat}>
              新建对话
            </button>
            <button type="button" className="copilot-link" onClick={() => setView({ open: true, expanded: true })}>
              放大对话
            </button>
          </div>
        </div>
        <Thread messages={conversation.messages} expanded={false} />
        <form
          className="copilot-composer"
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <input
            ref={field}
            aria-label="对 Quorvane 说一句话"
            placeholder="对 Quorvane 说一句话"
            value={input}
            disabled={sending}
            onChange={(e) => setInput(e.target.value)}
          />
          <button type="submit" className="button button--primary" disabled={sending || blank}>
            {sending ? '…' : '发送'}
          </button>
        </form>
      </div>
    );
  }

  return (
    <div className="copilot-window-backdrop">
      <div ref={panel} className="copilot-window" role="dialog" aria-modal="true" aria-label="平台助手大窗口">
        <aside className="copilot-history">
          <h3 className="copilot-history__title">历史对话</h3>
          <button type="button" className="button" disabled={sending} onClick={newChat}>
            新建对话
          </button>
          <ul className="copilot-history__list">
            {store.conversations.map((c) => (
              <li key={c.id} className={`copilot-history__item${c.id === store.currentId ? ' copilot-history__item--current' : ''}`}>
                <button type="button" className="copilot-history__pick" disabled={sending} onClick={() => choose(c.id)}>
                  {c.title}
                </button>
                {store.conversations.length > 1 ? (
                  <button
                    type="button"
                    className="copilot-history__delete"
                    aria-label={`删除「${c.title}」`}
                    disabled={sending}
                    onClick={() => remove(c.id)}
                  >
                    ×
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </aside>
        <section className="copilot-main">
          <div className="copilot-head">
            <div>
              <h2 className="copilot-head__title">对平台说</h2>
              <p className="copilot-head__text">可改个人课表、待办、通知，也可改班级课表、名单、班费和成绩。删除会先确认。</p>
            </div>
            <div className="copilot-head__actions">
              <button type="button" className="copilot-link" disabled={sending} onClick={newChat}>
                新建对话
              </button>
              <button type="button" className="copilot-link" onClick={() => setView({ open: true, expanded: false })}>
                还原小窗口
              </button>
            </div>
          </div>
          <Thread messages={conversation.messages} expanded />
          <form
            className="copilot-composer copilot-composer--large"
            onSubmit={(e) => {
              e.preventDefault();
              void send();
            }}
          >
            {attachment ? (
              <span className="copilot-chip" title={attachment.path}>
                {attachment.name}
                <button type="button" aria-label="移除附件" onClick={() => setAttachment(null)}>
                  ×
                </button>
              </span>
            ) : null}
            <div className="copilot-composer__row">
              <button
                type="button"
                className="button copilot-attach"
                title="附上文件让助手阅读"
                aria-label="附上文件"
                disabled={sending}
                onClick={() => void attach()}
              >
                <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
                  <path d="M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1l8.5-8.5a3.4 3.4 0 0 1 4.8 4.8l-8.4 8.4a1.7 1.7 0 0 1-2.4-2.4l7.7-7.7" />
                </svg>
              </button>
              <textarea
                ref={field}
                rows={3}
                aria-label="对 Quorvane 说一句话，或附上文件后提问"
                placeholder="对 Quorvane 说一句话，或附上文件后提问"
                value={input}
                disabled={sending}
                onChange={(e) => setInput(e.target.value)}
                onKeyDown={onFieldKey}
              />
              <button type="submit" className="button button--primary" disabled={sending || (blank && !attachment)}>
                {sending ? '…' : '发送'}
              </button>
            </div>
          </form>
        </section>
      </div>
    </div>
  );
}
