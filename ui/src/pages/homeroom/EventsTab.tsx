// 事件处置: student events with follow-ups, attachments and the export package.
import { useMemo, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { invoke, openDialog } from '../../shell/bridge';
import { classLabel, type HomeroomClass } from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import { localDate, monthDay } from './daily';
import { copyEventAttachments, exportEventPackage } from './eventFiles';
import {
  CLOSURE_OUTCOMES,
  EVENT_TYPES,
  addFollowUp,
  closeEvent,
  createEvent,
  editEvent,
  editTimeline,
  eventFormOf,
  eventFormReady,
  eventStudentNames,
  eventTone,
  fileSizeText,
  filterEvents,
  hasParentContact,
  latestFollowUp,
  needsParentContact,
  reopenEvent,
  sortEventsNewest,
  statusLabel,
  type EventDateRange,
  type EventFilter,
  type EventForm,
  type StudentEvent,
} from './events';
import { failureMessage } from './workspaceOps';
import { newId } from '../../documents/homeroom';
import { sortRoster } from './roster';

const PAGE = 10;

function timeOf(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString('zh-CN', { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

type EventDialogState =
  | { kind: 'record'; event: StudentEvent | null }
  | { kind: 'follow'; event: StudentEvent }
  | { kind: 'close'; event: StudentEvent }
  | { kind: 'timeline'; event: StudentEvent }
  | { kind: 'export' }
  | null;

export default function EventsTab({ room }: { room: HomeroomClass }) {
  const { updateRoom, runAction, notify, workspace, busy } = useHomeroom();
  const events = room.studentEvents as StudentEvent[];
  const [filter, setFilter] = useState<EventFilter>({ query: '', type: 'all', status: 'all', dateRange: 'all' });
  const [page, setPage] = useState(1);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<EventDialogState>(null);
  const now = new Date();
  const matching = filterEvents(events, room.students, filter, now);
  const pages = Math.max(1, Math.ceil(matching.length / PAGE));
  const current = Math.min(page, pages);
  const shown = matching.slice((current - 1) * PAGE, current * PAGE);
  const selected = events.find((e) => e.id === selectedId) ?? shown[0];
  const month = localDate(now).slice(0, 7);
  const open = events.filter((e) => e.status !== 'closed');
  const attention = [...open].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : -1)).slice(0, 4);

  const setF = (patch: Partial<EventFilter>) => {
    setFilter((f) => ({ ...f, ...patch }));
    setPage(1);
  };
  const replace = (next: StudentEvent) =>
    updateRoom((r) => ({ ...r, studentEvents: r.studentEvents.map((e) => (e.id === next.id ? next : e)) }));

  const saveEvent = async (form: EventForm, files: string[], editing: StudentEvent | null) => {
    if (editing) {
      const ok = await runAction(
        '更新学生事件',
        async () => {
          if (!workspace) throw new Error('请先设置本地工作区');
          const added = files.length > 0 ? await copyEventAttachments(workspace.rootPath, room.id, editing.id, files) : [];
          if (added.length < files.length) throw new Error(`有 ${files.length - added.length} 个附件未能复制进工作区，请重试`);
          replace(editEvent(editing, form, room.students, added));
        },
        true,
      );
      if (ok) {
        setDialog(null);
        notify('success', '事件记录已更新');
      }
      return;
    }
    const ok = await runAction('新增学生事件', async () => {
      if (!workspace) throw new Error('请先设置本地工作区');
      const id = newId('student-event');
      const attachments = files.length > 0 ? await copyEventAttachments(workspace.rootPath, room.id, id, files) : [];
      if (attachments.length < files.length) throw new Error(`有 ${files.length - attachments.length} 个附件未能复制进工作区，请重试`);
      const e = createEvent(form, room.students, attachments, id);
      updateRoom((r) => ({ ...r, studentEvents: [e, ...r.studentEvents] }));
      setSelectedId(e.id);
    });
    if (ok) setDialog(null);
  };

  const remove = (e: StudentEvent) => {
    if (!window.confirm('是否确认删除这条事件记录？删除后列表中将无法恢复（磁盘附件不会自动清除）。')) return;
    updateRoom((r) => ({ ...r, studentEvents: r.studentEvents.filter((x) => x.id !== e.id) }));
    notify('success', '事件记录已删除');
  };

  return (
    <div className="hr-events">
      <div className="hr-figures hr-figures--4">
        <div className="hr-figure">
          <span>处理中</span>
          <strong>{open.length}件</strong>
        </div>
        <div className="hr-figure">
          <span>已结束</span>
          <strong>{events.length - open.length}件</strong>
        </div>
        <div className="hr-figure">
          <span>本月新增</span>
          <strong>{events.filter((e) => String(e.occurredDate ?? '').slice(0, 7) === month).length}件</strong>
        </div>
        <div className="hr-figure">
          <span>需联系家长</span>
          <strong>{events.filter(needsParentContact).length}件</strong>
        </div>
      </div>
      <div className="hr-events__body">
        <div className="hr-card hr-events__list">
          <div className="hr-toolbar">
            <input className="hr-picker__search" aria-label="搜索事件" placeholder="搜索学生、经过或跟进" value={filter.query} onChange={(e) => setF({ query: e.target.value })} />
            <select className="hr-select" aria-label="事件类型筛选" value={filter.type} onChange={(e) => setF({ type: e.target.value })}>
              <option value="all">全部类型</option>
              {EVENT_TYPES.map((t) => (
                <option key={t} value={t}>
                  {t}
                </option>
              ))}
            </select>
            <select className="hr-select" aria-label="状态筛选" value={filter.status} onChange={(e) => setF({ status: e.target.value as EventFilter['status'] })}>
              <option value="all">全部状态</option>
              <option value="open">处理中</option>
              <option value="closed">已结束</option>
            </select>
            <select className="hr-select" aria-label="日期筛选" value={filter.dateRange} onChange={(e) => setF({ dateRange: e.target.value as EventDateRange })}>
              <option value="all">全部日期</option>
              <option value="7d">近 7 天</option>
              <option value="30d">近 30 天</option>
              <option value="semester">本学期</option>
            </select>
            <button type="button" className="button button--primary hr-button--small" disabled={busy} onClick={() => setDialog({ kind: 'record', event: null })}>
              新增学生事件
            </button>
            <button type="button" className="button hr-button--small" disabled={busy} onClick={() => setDialog({ kind: 'export' })}>
              导出事件
            </button>
          </div>
          {matching.length === 0 ? <p className="hr-empty">暂无事件记录。</p> : null}
          <ul className="hr-event-list">
            {shown.map((e) => {
              const latest = e.status !== 'closed' ? latestFollowUp(e) : null;
              return (
                <li key={e.id} className={`hr-event${selected?.id === e.id ? ' is-selected' : ''}`}>
                  <button type="button" className="hr-event__main" onClick={() => setSelectedId(e.id)}>
                    <span className="hr-event__when">
                      {monthDay(e.occurredDate)} {e.occurredTime}
                    </span>
                    <strong>{eventStudentNames(e, room.students).join('、')}</strong>
                    <span>{String(e.description ?? '').replace(/\s+/g, ' ').trim() || '（无经过）'}</span>
                    <span className="hr-muted">当场处理：{e.immediateAction || '未填写'}</span>
                    {latest ? (
                      <span className="hr-muted">
                        最近：{[...latest.content].length > 28 ? `${[...latest.content].slice(0, 28).join('')}…` : latest.content} {timeOf(latest.occurredAt)}
                      </span>
                    ) : null}
                  </button>
                  <div className="hr-event__side">
                    <span className={`hr-tone hr-tone--${eventTone(e.type)}`}>{e.type}</span>
                    <span className="hr-chip">{statusLabel(e.status)}</span>
                    <button type="button" className="hr-link" onClick={() => setDialog({ kind: 'record', event: e })}>
                      编辑
                    </button>
                    <button type="button" className="hr-link hr-link--danger" onClick={() => remove(e)}>
                      删除
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
          <footer className="hr-pager">
            <span>共{matching.length}条记录</span>
            {pages > 1 ? (
              <>
                <button type="button" className="button hr-button--small" aria-label="上一页" disabled={current <= 1} onClick={() => setPage(current - 1)}>
                  ‹
                </button>
                <span>
                  {current} / {pages}
                </span>
                <button type="button" className="button hr-button--small" aria-label="下一页" disabled={current >= pages} onClick={() => setPage(current + 1)}>
                  ›
                </button>
              </>
            ) : null}
          </footer>
        </div>
        <div className="hr-daily__side">
          {selected ? (
            <EventDetail
              event={selected}
              room={room}
              onFollow={() => setDialog({ kind: 'follow', event: selected })}
              onClose={() => setDialog({ kind: 'close', event: selected })}
              onReopen={() => void runAction('重新进入跟进', () => replace(reopenEvent(selected)))}
              onTimeline={() => setDialog({ kind: 'timeline', event: selected })}
            />
          ) : null}
          <div className="hr-card">
            <h2>近期需关注</h2>
            {attention.length === 0 ? <p className="hr-muted">当前没有待处理或跟进中的事件。</p> : null}
            <ul className="hr-pair-list">
              {attention.map((e) => (
                <li key={e.id}>
                  <span>
                    <strong>{eventStudentNames(e, room.students).join('、')}</strong> · {e.type}
                  </span>
                  <span className="hr-muted">{latestFollowUp(e)?.content || e.immediateAction || '待安排跟进'}</span>
                  <span className="hr-chip">{statusLabel(e.status)}</span>
                </li>
              ))}
            </ul>
          </div>
        </div>
      </div>

      {dialog?.kind === 'record' ? (
        <EventDialog room={room} event={dialog.event} busy={busy} onSave={(f, files) => void saveEvent(f, files, dialog.event)} onClose={() => setDialog(null)} />
      ) : null}
      {dialog?.kind === 'follow' ? (
        <FollowDialog
          onSave={(content, contacted) => {
            replace(addFollowUp(dialog.event, content, contacted));
            setDialog(null);
            notify('success', '跟进记录已添加');
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === 'close' ? (
        <CloseDialog
          onSave={(outcome, note) => {
            replace(closeEvent(dialog.event, outcome, note));
            setDialog(null);
            notify('success', '事件已结束');
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === 'timeline' ? (
        <TimelineDialog
          event={dialog.event}
          onSave={(contents, removed, added) => {
            replace(editTimeline(dialog.event, contents, removed, added));
            setDialog(null);
            notify('success', '时间线已更新');
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === 'export' ? <ExportDialog room={room} onClose={() => setDialog(null)} /> : null}
    </div>
  );
}

function EventDetail({
  event: e,
  room,
  onFollow,
  onClose,
  onReopen,
  onTimeline,
}: {
  event: StudentEvent;
  room: HomeroomClass;
  onFollow: () => void;
  onClose: () => void;
  onReopen: () => void;
  onTimeline: () => void;
}) {
  const { runAction } = useHomeroom();
  const closed = e.status === 'closed';
  const follows = [...(e.followUps ?? [])].sort((a, b) => (a.occurredAt < b.occurredAt ? -1 : 1));
  return (
    <div className="hr-card hr-event-detail">
      <h2>当前事件</h2>
      <p>
        <strong>{eventStudentNames(e, room.students).join('、')}</strong> <span className={`hr-tone hr-tone--${eventTone(e.type)}`}>{e.type}</span>
      </p>
      <div className="hr-chips">
        {hasParentContact(e) ? <span className="hr-chip">已联系家长</span> : null}
        {e.reportedToLeader ? <span className="hr-chip">已上报领导</span> : null}
        <span className="hr-chip">{statusLabel(e.status)}</span>
      </div>
      <h3>事件经过</h3>
      <p className="hr-muted">
        {e.occurredDate} {e.occurredTime}
      </p>
      <p>{e.description}</p>
      <h3>当场处理</h3>
      <p>{e.immediateAction}</p>
      <h3>处理时间线</h3>
      <ol className="hr-timeline">
        <li>
          <span className="hr-muted">
            {e.occurredDate} {e.occurredTime}
          </span>{' '}
          已记录事件并完成当场处理
        </li>
        {follows.map((f) => (
          <li key={f.id}>
            <span className="hr-muted">{timeOf(f.occurredAt)}</span> {f.content}
            {f.parentContacted ? <span className="hr-chip">已联系家长</span> : null}
          </li>
        ))}
        {closed ? (
          <li>
            <span className="hr-muted">{e.closedAt ? timeOf(e.closedAt) : ''}</span> {e.closureOutcome ?? '已结束'}
            {e.closureNote ? `：${e.closureNote}` : ''}
          </li>
        ) : null}
      </ol>
      <h3>相关材料</h3>
      {(e.attachments ?? []).length === 0 ? <p className="hr-muted">本次未添加材料</p> : null}
      <ul className="hr-pair-list">
        {(e.attachments ?? []).map((a) => (
          <li key={a.id}>
            <button type="button" className="hr-link" onClick={() => void runAction('打开材料', () => invoke('open_managed_file_with_system_default', { filePath: a.absolutePath }), true)}>
              {a.name}
            </button>
            <span className="hr-muted">{fileSizeText(a.sizeBytes)}</span>
          </li>
        ))}
      </ul>
      <div className="hr-dialog-actions hr-dialog-actions--start">
        {closed ? (
          <button type="button" className="button hr-button--small" onClick={onReopen}>
            重新跟进
          </button>
        ) : (
          <>
            <button type="button" className="button hr-button--small" onClick={onFollow}>
              添加跟进
            </button>
            <button type="button" className="button hr-button--small" onClick={onClose}>
              标记结束
            </button>
          </>
        )}
        <button type="button" className="button hr-button--small" onClick={onTimeline}>
          编辑时间线
        </button>
      </div>
    </div>
  );
}

function nowTime(): string {
  const d = new Date();
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

function EventDialog({
  room,
  event,
  busy,
  onSave,
  onClose,
}: {
  room: HomeroomClass;
  event: StudentEvent | null;
  busy: boolean;
  onSave: (form: EventForm, files: string[]) => void;
  onClose: () => void;
}) {
  const [form, setForm] = useState<EventForm>(() =>
    event
      ? eventFormOf(event)
      : {
          studentIds: [],
          type: '同学冲突',
          occurredDate: localDate(),
          occurredTime: nowTime(),
          description: '',
          immediateAction: '',
          parentContacted: false,
          reportedToLeader: false,
          closed: false,
        },
  );
  const [search, setSearch] = useState('');
  const [files, setFiles] = useState<string[]>([]);
  const roster = useMemo(() => sortRoster(room.students), [room.students]);
  const q = search.trim().toLowerCase();
  const suggestions =
    q === ''
      ? []
      : roster
          .filter((s) => !form.studentIds.includes(s.id) && `${String(s.studentNumber ?? '')} ${s.name}`.toLowerCase().includes(q))
          .slice(0, 8);
  const nameOf = (id: string) => room.students.find((s) => s.id === id)?.name ?? event?.studentNames?.[id] ?? '学生';
  const set = (patch: Partial<EventForm>) => setForm((f) => ({ ...f, ...patch }));

  const pick = async () => {
    const chosen = await openDialog({ multiple: true, title: '选择事件相关图片或文件' });
    const list = Array.isArray(chosen) ? chosen : chosen ? [chosen] : [];
    setFiles((f) => [...f, ...list.filter((p) => !f.includes(p))]);
  };

  return (
    <Dialog title={event ? '编辑学生事件' : '新增学生事件'} onClose={onClose} className="hr-dialog--wide">
      <div className="hr-field">
        <span>学生</span>
        <input placeholder="输入姓名或学号检索添加" aria-label="输入姓名或学号检索添加" value={search} onChange={(e) => setSearch(e.target.value)} />
        {suggestions.length > 0 ? (
          <div className="hr-chips">
            {suggestions.map((s) => (
              <button
                key={s.id}
                type="button"
                className="hr-student-chip"
                onClick={() => {
                  set({ studentIds: [...form.studentIds, s.id] });
                  setSearch('');
                }}
              >
                {s.name} · {String(s.studentNumber ?? '').trim() ? `${s.studentNumber}号` : '无学号'}
              </button>
            ))}
          </div>
        ) : null}
        <div className="hr-chips">
          {form.studentIds.map((id) => (
            <span key={id} className="hr-duty-name">
              {nameOf(id)}
              <button type="button" className="hr-duty-name__remove" aria-label={`移除${nameOf(id)}`} onClick={() => set({ studentIds: form.studentIds.filter((x) => x !== id) })}>
                ×
              </button>
            </span>
          ))}
          {form.studentIds.length > 0 ? (
            <button type="button" className="hr-link" onClick={() => set({ studentIds: [] })}>
              清空
            </button>
          ) : null}
        </div>
      </div>
      <div className="hr-form hr-form--grid">
        <label className="hr-field">
          <span>事件类型</span>
          <select value={form.type} onChange={(e) => set({ type: e.target.value })}>
            {EVENT_TYPES.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <div className="hr-form--grid">
          <label className="hr-field">
            <span>发生日期</span>
            <input type="date" value={form.occurredDate} onChange={(e) => set({ occurredDate: e.target.value })} />
          </label>
          <label className="hr-field">
            <span>发生时间</span>
            <input type="time" value={form.occurredTime} onChange={(e) => set({ occurredTime: e.target.value })} />
          </label>
        </div>
        <label className="hr-field hr-form__wide">
          <span>事件经过（{[...form.description].length}/500）</span>
          <textarea className="hr-textarea" rows={3} maxLength={500} value={form.description} onChange={(e) => set({ description: e.target.value })} />
        </label>
        <label className="hr-field hr-form__wide">
          <span>当场处理（{[...form.immediateAction].length}/500）</span>
          <textarea className="hr-textarea" rows={3} maxLength={500} value={form.immediateAction} onChange={(e) => set({ immediateAction: e.target.value })} />
        </label>
        <div className="hr-field hr-form__wide">
          <span>相关材料</span>
          <div className="hr-chips">
            {(event?.attachments ?? []).map((a) => (
              <span key={a.id} className="hr-chip">
                {a.name} · 已存工作区
              </span>
            ))}
            {files.map((p) => (
              <span key={p} className="hr-duty-name">
                {p.split(/[\\/]/).pop()}
                <button type="button" className="hr-duty-name__remove" aria-label="移除文件" onClick={() => setFiles(files.filter((x) => x !== p))}>
                  ×
                </button>
              </span>
            ))}
            <button type="button" className="hr-link" onClick={() => void pick()}>
              添加文件
            </button>
          </div>
          <small>文件会复制到工作区的 .quorvane/homeroom-events 文件夹，并打包进导出的 ZIP。</small>
        </div>
      </div>
      <div className="hr-chips">
        <label className="hr-switch">
          <input type="checkbox" checked={form.parentContacted} onChange={(e) => set({ parentContacted: e.target.checked })} />
          <span>已联系家长</span>
        </label>
        <label className="hr-switch">
          <input type="checkbox" checked={form.reportedToLeader} onChange={(e) => set({ reportedToLeader: e.target.checked })} />
          <span>已上报领导</span>
        </label>
        <label className="hr-switch">
          <input type="checkbox" checked={form.closed} onChange={(e) => set({ closed: e.target.checked })} />
          <span>已结束</span>
        </label>
      </div>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={busy || !eventFormReady(form)} onClick={() => onSave(form, files)}>
          {event ? '保存修改' : '确认记录'}
        </button>
      </div>
    </Dialog>
  );
}

function FollowDialog({ onSave, onClose }: { onSave: (content: string, contacted: boolean) => void; onClose: () => void }) {
  const [content, setContent] = useState('');
  const [contacted, setContacted] = useState(false);
  return (
    <Dialog title="添加跟进" onClose={onClose}>
      <textarea className="hr-textarea" aria-label="跟进内容" rows={4} maxLength={500} value={content} onChange={(e) => setContent(e.target.value)} />
      <label className="hr-switch">
        <input type="checkbox" checked={contacted} onChange={(e) => setContacted(e.target.checked)} />
        <span>本次已联系家长</span>
      </label>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={content.trim() === ''} onClick={() => onSave(content, contacted)}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

function CloseDialog({ onSave, onClose }: { onSave: (outcome: string, note: string) => void; onClose: () => void }) {
  const [outcome, setOutcome] = useState<string>('已解决');
  const [note, setNote] = useState('');
  return (
    <Dialog title="标记结束" onClose={onClose}>
      <label className="hr-field">
        <span>处理结果</span>
        <select value={outcome} onChange={(e) => setOutcome(e.target.value)}>
          {CLOSURE_OUTCOMES.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      </label>
      <label className="hr-field">
        <span>结束说明（可选）</span>
        <textarea className="hr-textarea" rows={3} maxLength={300} value={note} onChange={(e) => setNote(e.target.value)} />
      </label>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={() => onSave(outcome, note)}>
          确认结束
        </button>
      </div>
    </Dialog>
  );
}

function TimelineDialog({
  event,
  onSave,
  onClose,
}: {
  event: StudentEvent;
  onSave: (contents: Record<string, string>, removed: string[], added: string) => void;
  onClose: () => void;
}) {
  const [contents, setContents] = useState<Record<string, string>>(() => Object.fromEntries((event.followUps ?? []).map((f) => [f.id, f.content])));
  const [removed, setRemoved] = useState<string[]>([]);
  const [added, setAdded] = useState('');
  return (
    <Dialog title="编辑时间线" onClose={onClose}>
      <p className="hr-muted">仅编辑跟进记录；事件经过与当场处理请用列表旁的「编辑事件」。</p>
      {(event.followUps ?? [])
        .filter((f) => !removed.includes(f.id))
        .map((f) => (
          <div key={f.id} className="hr-timeline-edit">
            <textarea className="hr-textarea" rows={2} maxLength={500} value={contents[f.id] ?? ''} onChange={(e) => setContents({ ...contents, [f.id]: e.target.value })} />
            <button type="button" className="hr-link hr-link--danger" onClick={() => setRemoved([...removed, f.id])}>
              删除
            </button>
          </div>
        ))}
      <label className="hr-field">
        <span>新增跟进</span>
        <textarea className="hr-textarea" rows={2} maxLength={500} value={added} onChange={(e) => setAdded(e.target.value)} />
      </label>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={() => onSave(contents, removed, added)}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

function ExportDialog({ room, onClose }: { room: HomeroomClass; onClose: () => void }) {
  const { notify, busy } = useHomeroom();
  const [mode, setMode] = useState<'all' | 'student' | 'type'>('all');
  const [studentId, setStudentId] = useState('');
  const [type, setType] = useState('all');
  const [working, setWorking] = useState(false);
  const events = room.studentEvents as StudentEvent[];
  const scoped = sortEventsNewest(
    events.filter((e) => (mode === 'student' ? (e.studentIds ?? []).includes(studentId) : mode === 'type' ? type === 'all' || e.type === type : true)),
  );
  const scopeName =
    mode === 'student'
      ? `学生-${room.students.find((s) => s.id === studentId)?.name ?? '指定'}`
      : mode === 'type'
        ? `类型-${type === 'all' ? '全部' : type}`
        : '全部';
  const start = async () => {
    setWorking(true);
    notify('info', '正在打包事件材料…');
    try {
      const result = await exportEventPackage(scoped, room.students, scopeName, classLabel(room), localDate());
      if (!result) {
        notify('info', '已取消导出');
        return;
      }
      const tail =
        result.attachmentCopied === result.attachmentTotal
          ? result.attachmentTotal > 0
            ? `（含 ${result.attachmentCopied} 个附件）`
            : ''
          : `（${result.attachmentCopied}/${result.attachmentTotal} 个附件已打入，其余文件可能已丢失）`;
      notify('success', `已导出材料包：${result.path}${tail}`);
      onClose();
    } catch (e) {
      notify('error', `导出失败：${failureMessage(e)}`);
    } finally {
      setWorking(false);
    }
  };
  return (
    <Dialog title="导出事件" onClose={onClose}>
      <div className="hr-segments" role="radiogroup" aria-label="导出范围">
        {(
          [
            ['all', '全部导出'],
            ['student', '按学生名字'],
            ['type', '按类型'],
          ] as const
        ).map(([k, label]) => (
          <button key={k} type="button" role="radio" aria-checked={mode === k} className={`hr-segment${mode === k ? ' is-current' : ''}`} onClick={() => setMode(k)}>
            {label}
          </button>
        ))}
      </div>
      {mode === 'student' ? (
        <select className="hr-select" aria-label="导出学生" value={studentId} onChange={(e) => setStudentId(e.target.value)}>
          <option value="">选择学生</option>
          {sortRoster(room.students).map((s) => (
            <option key={s.id} value={s.id}>
              {s.studentNumber ? `${s.studentNumber} ` : ''}
              {s.name}
            </option>
          ))}
        </select>
      ) : null}
      {mode === 'type' ? (
        <select className="hr-select" aria-label="导出类型" value={type} onChange={(e) => setType(e.target.value)}>
          <option value="all">全部类型</option>
          {EVENT_TYPES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      ) : null}
      <p className="hr-muted">预计导出 {scoped.length} 条事件</p>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={busy || working || scoped.length === 0 || (mode === 'student' && !studentId)}
          onClick={() => void start()}
        >
          开始导出
        </button>
      </div>
    </Dialog>
  );
}
