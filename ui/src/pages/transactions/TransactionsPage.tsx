// The affairs page: pending items on the left, collected school notifications on the
// right. Every change runs through the shell's labelled action, which reloads the
// shared lists; the page's own copies are rebuilt from those.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { SectionFrame } from '../../shell/SectionFrame';
import { useShell } from '../../shell/ShellContext';
import { invoke } from '../../shell/bridge';
import type { NoticeRecord, TaskRecord } from '../../shell/shellOps';
import { AnimatedList } from './AnimatedList';
import {
  afterNoticeDeleted,
  afterTaskCompleted,
  CATEGORIES,
  categoryInfo,
  categoryToStore,
  filterNotices,
  isNoticeAdded,
  noteFromNotice,
  noticeCard,
  taskCard,
  withFirst,
  type NoticeAttachment,
  type NoticeCard,
  type NoticeCategory,
  type TaskCard,
} from './cards';
import { isDueToday } from './dueTime';
import { writeMarkers } from './markers';
import {
  AddToPendingDialog,
  CollectDialog,
  ConfirmDeleteDialog,
  EditNoticeDialog,
  NoticeDetailDialog,
  PendingDetailDialog,
  PendingFormDialog,
  PriorityChip,
  type CollectValues,
  type EditNoticeValues,
  type PendingFormValues,
  type PendingValues,
} from './TxDialogs';
import './transactions.css';

type OpenDialog =
  | { kind: 'noticeDetail'; id: string }
  | { kind: 'pendingDetail'; id: string }
  | { kind: 'addToPending'; id: string }
  | { kind: 'collect' }
  | { kind: 'newPending' }
  | { kind: 'editPending'; id: string }
  | { kind: 'editNotice'; id: string }
  | { kind: 'deleteNotice'; id: string };

const ALREADY_ADDED = '该通知已在待处理中，无需重复加入。';

function failureText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message.trim() !== '' ? e.message : fallback;
}

export default function TransactionsPage() {
  const { tasks, notices, files, busy: shellBusy, act, setToast } = useShell();
  const [pending, setPending] = useState<TaskCard[]>([]);
  const [noticeCards, setNoticeCards] = useState<NoticeCard[]>([]);
  const [filter, setFilter] = useState<NoticeCategory | 'all'>('all');
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [working, setWorking] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const busy = working || shellBusy;

  useEffect(() => setPending(tasks.map((t) => taskCard(t))), [tasks]);
  useEffect(() => setNoticeCards(notices.map((n) => noticeCard(n, tasks, files))), [notices, tasks, files]);

  const close = useCallback(() => setDialog(null), []);

  // One labelled action; a failure outside it shows the banner.
  const run = async (label: string, work: () => Promise<unknown>, fallback: string, refreshAfter = true) => {
    setWorking(true);
    try {
      return await act(label, work, refreshAfter);
    } catch (e) {
      setBanner(failureText(e, fallback));
      return false;
    } finally {
      setWorking(false);
    }
  };

  const noticeById = (id: string | undefined) => noticeCards.find((n) => n.id === id) ?? null;
  const pendingById = (id: string | undefined) => pending.find((t) => t.id === id) ?? null;

  const collect = async (v: CollectValues) => {
    let created: NoticeRecord | null = null;
    const ok = await run(
      '收录通知',
      async () => {
        created = await invoke<NoticeRecord>('notification_create', {
          title: v.title,
          notificationType: categoryToStore(v.category),
          body: v.body,
        });
        for (const path of v.paths) {
          await invoke('attachment_add', { sourcePath: path, ownerType: 'notification', ownerId: created.id });
        }
      },
      '通知收录失败，请稍后重试。',
    );
    if (!ok || !created) return false;
    const card = noticeCard(created, tasks, files);
    setNoticeCards((list) => withFirst(list, card));
    setDialog(null);
    setToast({ kind: 'success', text: '通知已收录。' });
    return true;
  };

  const updateNotice = async (notice: NoticeCard, v: EditNoticeValues) => {
    const ok = await run(
      '更新通知',
      async () => {
        const body = v.content.trim();
        await invoke('notification_update', {
          id: notice.backendId,
          title: v.title,
          notificationType: categoryToStore(v.category),
          body: body === '' ? null : body,
        });
        for (const a of v.removed) if (a.id) await invoke('attachment_delete', { recordId: a.id });
        for (const path of v.added) {
          await invoke('attachment_add', { sourcePath: path, ownerType: 'notification', ownerId: notice.backendId });
        }
      },
      '通知更新失败，请稍后重试。',
    );
    if (!ok) return false;
    setDialog(null);
    setToast({ kind: 'success', text: '通知已更新。' });
    return true;
  };

  const addToPending = async (notice: NoticeCard, v: PendingValues) => {
    if (isNoticeAdded(notice, pending)) {
      setToast({ kind: 'info', text: ALREADY_ADDED });
      return false;
    }
    const description = writeMarkers(noteFromNotice(notice), v.priority, v.remind);
    let created: TaskRecord | null = null;
    const ok = await run(
      '加入待处理',
      async () => {
        created = await invoke<TaskRecord>('task_create', {
          content: notice.title,
          description,
          dueAt: v.dueAt,
          sourceNotificationId: notice.backendId,
          isMaterialSubmission: notice.type === 'competition',
        });
        if (v.remind) await invoke('reminder_schedule', { targetType: 'task', targetId: created.id, scheduledAt: v.dueAt });
      },
      '加入待处理失败，请稍后重试。',
    );
    if (!ok || !created) return false;
    const card = taskCard(created);
    setPending((list) => withFirst(list, card));
    setNoticeCards((list) => list.map((n) => (n.id === notice.id ? { ...n, isAddedToPending: true } : n)));
    setDialog(null);
    setToast({ kind: 'success', text: v.remind ? '已加入待处理，并设置提醒时间。' : '已加入待处理。' });
    return true;
  };

  const savePending = async (card: TaskCard | null, v: PendingFormValues) => {
    const description = writeMarkers(v.note, v.priority, v.remind);
    let created: TaskRecord | null = null;
    const ok = card
      ? await run(
          '更新待处理',
          async () => {
            await invoke('task_update', {
              id: card.backendId,
              content: v.title,
              description,
              dueAt: v.dueAt,
              isMaterialSubmission: card.isMaterialSubmission,
            });
            if (v.remind) await invoke('reminder_schedule', { targetType: 'task', targetId: card.backendId, scheduledAt: v.dueAt });
            else await invoke('reminder_cancel', { targetType: 'task', targetId: card.backendId });
          },
          '待处理更新失败，请稍后重试。',
        )
      : await run(
          '保存待处理',
          async () => {
            created = await invoke<TaskRecord>('task_create', {
              content: v.title,
              description,
              dueAt: v.dueAt,
              sourceNotificationId: null,
              isMaterialSubmission: false,
            });
            if (v.remind) await invoke('reminder_schedule', { targetType: 'task', targetId: created.id, scheduledAt: v.dueAt });
          },
          '待处理保存失败，请稍后重试。',
        );
    if (!ok) return false;
    if (created) {
      const fresh = taskCard(created);
      setPending((list) => withFirst(list, fresh));
    }
    setDialog(null);
    setToast({ kind: 'success', text: card ? '待处理已更新。' : '待处理已保存。' });
    return true;
  };

  const complete = async (card: TaskCard) => {
    const ok = await run('移入回收站', () => invoke('task_delete', { id: card.backendId }), '完成事项失败，请稍后重试。');
    if (!ok) return;
    const next = afterTaskCompleted(noticeCards, pending, card);
    setPending(next.pending);
    setNoticeCards(next.notices);
    setDialog((d) => (d && 'id' in d && d.id === card.id ? null : d));
    setToast({ kind: 'success', text: '事项已完成并移入回收站，可在回收站恢复。' });
  };

  const deleteNotice = async (notice: NoticeCard) => {
    const ok = await run('删除通知', () => invoke('notification_delete', { id: notice.backendId }), '删除通知失败，请稍后重试。');
    if (!ok) return;
    const linked = new Set(pending.filter((t) => t.notificationId === notice.id).map((t) => t.id));
    const next = afterNoticeDeleted(noticeCards, pending, notice.id);
    setPending(next.pending);
    setNoticeCards(next.notices);
    setDialog((d) => (d && 'id' in d && (d.id === notice.id || linked.has(d.id)) ? null : d));
    setToast({ kind: 'success', text: '通知已移入回收站。' });
  };

  const openAttachment = (a: NoticeAttachment) => {
    void run('打开附件', () => invoke('open_media_with_system_default', { filePath: a.path }), '操作未完成，请重试。', false);
  };

  const pickError = (e: unknown) => setBanner(failureText(e, '操作未完成，请重试。'));

  const shown = useMemo(() => filterNotices(noticeCards, filter), [noticeCards, filter]);
  const todayCount = pending.filter((t) => isDueToday(t.dueTime)).length;

  const renderDialog = () => {
    if (!dialog) return null;
    switch (dialog.kind) {
      case 'collect':
        return <CollectDialog busy={busy} onClose={close} onSave={collect} onPickError={pickError} />;
      case 'newPending':
        return <PendingFormDialog card={null} busy={busy} onClose={close} onSave={(v) => savePending(null, v)} />;
      case 'editPending': {
        const card = pendingById(dialog.id);
        return card ? (
          <PendingFormDialog key={card.id} card={card} busy={busy} onClose={close} onSave={(v) => savePending(card, v)} />
        ) : null;
      }
      case 'pendingDetail': {
        const card = pendingById(dialog.id);
        return card ? (
          <PendingDetailDialog
            card={card}
            notice={noticeById(card.notificationId)}
            busy={busy}
            onClose={close}
            onEdit={() => setDialog({ kind: 'editPending', id: card.id })}
            onComplete={() => void complete(card)}
            onOpen={openAttachment}
          />
        ) : null;
      }
      case 'noticeDetail': {
        const notice = noticeById(dialog.id);
        return notice ? (
          <NoticeDetailDialog
            notice={notice}
            added={isNoticeAdded(notice, pending)}
            busy={busy}
            onClose={close}
            onEdit={() => setDialog({ kind: 'editNotice', id: notice.id })}
            onAdd={() => setDialog({ kind: 'addToPending', id: notice.id })}
            onOpen={openAttachment}
          />
        ) : null;
      }
      case 'addToPending': {
        const notice = noticeById(dialog.id);
        return notice ? <AddToPendingDialog notice={notice} busy={busy} onClose={close} onSave={(v) => addToPending(notice, v)} /> : null;
      }
      case 'editNotice': {
        const notice = noticeById(dialog.id);
        return notice ? (
          <EditNoticeDialog notice={notice} busy={busy} onClose={close} onSave={(v) => updateNotice(notice, v)} onPickError={pickError} />
        ) : null;
      }
      case 'deleteNotice': {
        const notice = noticeById(dialog.id);
        return notice ? (
          <ConfirmDeleteDialog notice={notice} busy={busy} onClose={close} onConfirm={() => void deleteNotice(notice)} />
        ) : null;
      }
    }
  };

  return (
    <SectionFrame title="我的事务" subtitle="收录重要通知，避免错过会议、教研与截止时间">
      <div className="tx-page">
        <div className="tx-page__actions">
          <button type="button" className="button" onClick={() => setDialog({ kind: 'collect' })}>
            收录通知
          </button>
          <button type="button" className="button button--primary" onClick={() => setDialog({ kind: 'newPending' })}>
            <span aria-hidden="true">+</span>待处理
          </button>
        </div>

        {banner ? (
          <div className="tx-banner" role="alert">
            <span>{banner}</span>
            <button type="button" aria-label="关闭错误提示" onClick={() => setBanner(null)}>
              ×
            </button>
          </div>
        ) : null}

        <div className="tx-columns">
          <section className="tx-panel tx-panel--pending" aria-label="待处理">
            <header className="tx-panel__head">
              <h2>待处理</h2>
              <div className="tx-counters">
                <div className="tx-counter">
                  <strong>{todayCount}</strong>
                  <span>今日</span>
                </div>
                <div className="tx-counter">
                  <strong>{pending.length}</strong>
                  <span>剩余待处理</span>
                </div>
              </div>
            </header>
            {pending.length === 0 ? (
              <div className="tx-empty">
                <strong>暂无待处理事项</strong>
                <span>可从右侧通知中加入，或点击「+待处理」新建</span>
              </div>
            ) : (
              <AnimatedList className="card-list tx-list">
                {pending.map((card) => (
                  <li key={card.id} data-anim-key={card.id} className="tx-task" data-task-id={card.backendId}>
                    <div className="tx-task__main">
                      <PriorityChip priority={card.priority} />
                      <span className="tx-task__title">{card.title}</span>
                    </div>
                    <p className={`tx-task__time tx-task__time--${card.urgency}`}>
                      {card.status === 'overdue' ? '已逾期 · ' : ''}到期时间 {card.dueTime ? card.dueLabel : '未设置'}
                    </p>
                    <div className="tx-card__buttons">
                      <button type="button" className="tx-link" onClick={() => setDialog({ kind: 'pendingDetail', id: card.id })}>
                        查看
                      </button>
                      <button type="button" className="tx-link" onClick={() => setDialog({ kind: 'editPending', id: card.id })}>
                        编辑
                      </button>
                      <button type="button" className="tx-link tx-link--done" disabled={busy} onClick={() => void complete(card)}>
                        已完成
                      </button>
                    </div>
                  </li>
                ))}
              </AnimatedList>
            )}
          </section>

          <section className="tx-panel tx-panel--notices" aria-label="通知">
            <header className="tx-panel__head">
              <h2>通知</h2>
            </header>
            <div className="tx-pills" role="group" aria-label="通知类型">
              {[{ value: 'all' as const, pill: '全部' }, ...CATEGORIES].map((c) => (
                <button
                  key={c.value}
                  type="button"
                  className={`tx-pill${filter === c.value ? ' tx-pill--active' : ''}`}
                  aria-pressed={filter === c.value}
                  onClick={() => setFilter(c.value)}
                >
                  {c.pill}
                </button>
              ))}
            </div>
            {shown.length === 0 ? (
              <div className="tx-empty">
                <strong>暂无通知</strong>
                {noticeCards.length > 0 ? (
                  <span>当前筛选条件下没有通知</span>
                ) : (
                  <>
                    <span>点击“收录通知”保存需要关注的信息</span>
                    <button type="button" className="button" onClick={() => setDialog({ kind: 'collect' })}>
                      收录通知
                    </button>
                  </>
                )}
              </div>
            ) : (
              <AnimatedList className="card-list tx-list">
                {shown.map((notice) => {
                  const info = categoryInfo(notice.type);
                  const added = isNoticeAdded(notice, pending);
                  return (
                    <li key={notice.id} data-anim-key={notice.id} className="tx-notice">
                      <img className="tx-notice__icon" src={info.icon} alt="" />
                      <div className="tx-notice__body">
                        <span className={`tx-tag tx-tag--${notice.type}`}>{info.tag}</span>
                        <h3 className="tx-notice__title">{notice.title}</h3>
                        {notice.summary ? <p className="tx-notice__summary">{notice.summary}</p> : null}
                        {notice.attachments.length > 0 ? (
                          <p className="tx-notice__files">{notice.attachments.length}个附件</p>
                        ) : null}
                        <div className="tx-card__buttons">
                          <button type="button" className="tx-link" onClick={() => setDialog({ kind: 'noticeDetail', id: notice.id })}>
                            查看详情
                          </button>
                          <button type="button" className="tx-link" onClick={() => setDialog({ kind: 'editNotice', id: notice.id })}>
                            编辑
                          </button>
                          <button
                            type="button"
                            className="tx-link"
                            disabled={added || busy}
                            onClick={() => setDialog({ kind: 'addToPending', id: notice.id })}
                          >
                            {added ? '已加入' : '加入待处理'}
                          </button>
                          <button
                            type="button"
                            className="tx-link tx-link--danger"
                            disabled={busy}
                            onClick={() => setDialog({ kind: 'deleteNotice', id: notice.id })}
                          >
                            删除
                          </button>
                        </div>
                        <p className="tx-notice__time">创建时间 {notice.publishTime}</p>
                      </div>
                    </li>
                  );
                })}
              </AnimatedList>
            )}
          </section>
        </div>

        <p className="tx-page__tip">将重要通知加入“待处理”，系统会在关键时间点提醒，帮助你不遗漏重要事项。</p>
      </div>
      {renderDialog()}
    </SectionFrame>
  );
}
