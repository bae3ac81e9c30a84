// The dialogs of the affairs page. They check their fields and hand the values to the
// page, which runs the commands.
import { useState, type ReactNode } from 'react';
import { Dialog } from '../../shell/Dialog';
import { openDialog } from '../../shell/bridge';
import { CATEGORIES, categoryInfo, NO_BODY_TEXT, type NoticeAttachment, type NoticeCard, type NoticeCategory, type TaskCard } from './cards';
import { addPaths, collectInput, fileName, titleFromContent, titleFromFile } from './collect';
import { DEFAULT_REMIND_TIME, localDateField, localTimeField, parseTime } from './dueTime';
import { PRIORITIES, priorityLabel, type Priority } from './markers';
import { ADD_BAD_TIME, checkDue, checkPending, type DueFields } from './pendingForm';
import { StatefulButton } from './StatefulButton';
import { useLaterFocus } from './useLaterFocus';

export function TxDialog({ title, onClose, children, wide }: { title: string; onClose: () => void; children: ReactNode; wide?: boolean }) {
  return (
    <Dialog title={title} onClose={onClose} className={`tx-dialog${wide ? ' tx-dialog--wide' : ''}`}>
      {children}
    </Dialog>
  );
}

function Problem({ text }: { text: string | null }) {
  return text ? (
    <p className="tx-form__alert" role="alert">
      {text}
    </p>
  ) : null;
}

export function PriorityChip({ priority }: { priority: Priority }) {
  return <span className={`tx-chip tx-chip--${priority}`}>{priorityLabel(priority)}</span>;
}

function PriorityPicker({ value, onChange }: { value: Priority; onChange: (p: Priority) => void }) {
  return (
    <label className="tx-form__field">
      <span>优先级</span>
      <select value={value} onChange={(e) => onChange(e.target.value as Priority)}>
        {PRIORITIES.map((p) => (
          <option key={p.value} value={p.value}>
            {p.label}
          </option>
        ))}
      </select>
    </label>
  );
}

function DueFieldsEditor({ fields, onChange }: { fields: DueFields; onChange: (f: DueFields) => void }) {
  return (
    <div className="tx-form__row">
      <label className="tx-form__field">
        <span>截止日期</span>
        <input type="date" value={fields.date} onChange={(e) => onChange({ ...fields, date: e.target.value })} />
      </label>
      <label className="tx-form__check">
        <input type="checkbox" checked={fields.remind} onChange={(e) => onChange({ ...fields, remind: e.target.checked })} />
        <span>需要提醒</span>
      </label>
      {fields.remind ? (
        <label className="tx-form__field">
          <span>时间</span>
          <input type="time" value={fields.time} onChange={(e) => onChange({ ...fields, time: e.target.value })} />
        </label>
      ) : null}
    </div>
  );
}

function CategorySelect({ value, onChange }: { value: NoticeCategory; onChange: (c: NoticeCategory) => void }) {
  return (
    <label className="tx-form__field">
      <span>通知类型</span>
      <select value={value} onChange={(e) => onChange(e.target.value as NoticeCategory)}>
        {CATEGORIES.map((c) => (
          <option key={c.value} value={c.value}>
            {c.tag}
          </option>
        ))}
      </select>
    </label>
  );
}

// The footer of a dialog: a plain button on the left of the main one.
function DialogActions({
  back,
  onBack,
  label,
  disabled,
  onDo,
}: {
  back: string;
  onBack: () => void;
  label: string;
  disabled: boolean;
  onDo: () => void;
}) {
  return (
    <div className="tx-dialog__actions">
      <button type="button" className="button" onClick={onBack}>
        {back}
      </button>
      <button type="button" className="button button--primary" disabled={disabled} onClick={onDo}>
        {label}
      </button>
    </div>
  );
}

function FilesSection({
  hint,
  shotLabel,
  onShot,
  onFiles,
  children,
}: {
  hint?: string;
  shotLabel: string;
  onShot: () => void;
  onFiles: () => void;
  children: ReactNode;
}) {
  return (
    <section className="tx-form__files">
      <div className="tx-form__files-head">
        <strong>截图与附件</strong>
        {hint ? <span>{hint}</span> : null}
      </div>
      <div className="tx-form__files-actions">
        <button type="button" className="button" onClick={onShot}>
          {shotLabel}
        </button>
        <button type="button" className="button" onClick={onFiles}>
          添加附件
        </button>
      </div>
      {children}
    </section>
  );
}

function Facts({ items }: { items: readonly (readonly [string, ReactNode])[] }) {
  return (
    <dl className="tx-detail__facts">
      {items.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

async function pickScreenshot(title: string): Promise<string[]> {
  const picked = await openDialog({ title, multiple: false, filters: [{ name: '通知截图', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] });
  return typeof picked === 'string' ? [picked] : Array.isArray(picked) ? picked : [];
}

async function pickAttachments(): Promise<string[]> {
  const picked = await openDialog({ title: '选择通知附件', multiple: true });
  return Array.isArray(picked) ? picked : typeof picked === 'string' ? [picked] : [];
}

function PathChips({ paths, removeLabel, onRemove }: { paths: readonly string[]; removeLabel: string; onRemove: (p: string) => void }) {
  return paths.length === 0 ? null : (
    <ul className="tx-attach-chips">
      {paths.map((p) => (
        <li key={p} className="tx-attach-chip">
          <span>{fileName(p)}</span>
          <button type="button" aria-label={removeLabel} title={removeLabel} onClick={() => onRemove(p)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

// ---- collecting and editing notifications -----------------------------------------

export interface CollectValues {
  category: NoticeCategory;
  title: string;
  body: string;
  paths: string[];
}

export function CollectDialog({
  busy,
  onClose,
  onSave,
  onPickError,
}: {
  busy: boolean;
  onClose: () => void;
  onSave: (values: CollectValues) => Promise<boolean>;
  onPickError: (e: unknown) => void;
}) {
  const [category, setCategory] = useState<NoticeCategory>('other');
  const [title, setTitle] = useState('');
  const [titleTouched, setTitleTouched] = useState(false);
  const [content, setContent] = useState('');
  const [paths, setPaths] = useState<string[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const contentRef = useLaterFocus<HTMLTextAreaElement>();

  const addPicked = (picked: string[]) => {
    const first = picked[0];
    if (first === undefined) return;
    setPaths((current) => addPaths(current, picked));
    if (!titleTouched && title.trim() === '') setTitle(titleFromFile(first));
  };
  const pick = (how: () => Promise<string[]>) => () => void how().then(addPicked, onPickError);

  const save = async () => {
    const result = collectInput(title, content, paths);
    if (!result.ok) {
      setProblem(result.message);
      return false;
    }
    setProblem(null);
    return onSave({ category, title: result.title, body: result.body, paths });
  };

  return (
    <TxDialog title="收录通知" onClose={onClose} wide>
      <p className="tx-dialog__intro">粘贴一段通知文字，或直接上传通知截图、附件。系统只保存原始内容并取得标题，不会分析或改写通知。</p>
      <div className="tx-form">
        <CategorySelect value={category} onChange={setCategory} />
        <label className="tx-form__field">
          <span>通知标题</span>
          <input
            value={title}
            placeholder="默认取通知第一行或附件文件名，也可以修改"
            onChange={(e) => {
              setTitleTouched(true);
              setTitle(e.target.value);
            }}
          />
        </label>
        <label className="tx-form__field">
          <span>通知内容</span>
          <textarea
            ref={contentRef}
            rows={7}
            value={content}
            placeholder="在这里粘贴群消息、邮件或其他通知文字；如果通知只有文件，可以直接上传附件。"
            onChange={(e) => {
              setContent(e.target.value);
              if (!titleTouched) setTitle(titleFromContent(e.target.value));
            }}
          />
        </label>
        <FilesSection hint="保存后可在通知详情中打开" shotLabel="上传通知截图" onShot={pick(() => pickScreenshot('选择通知截图'))} onFiles={pick(pickAttachments)}>
          <PathChips paths={paths} removeLabel="移除附件" onRemove={(p) => setPaths((c) => c.filter((x) => x !== p))} />
        </FilesSection>
        <Problem text={problem} />
      </div>
      <div className="tx-dialog__actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <StatefulButton className="button--primary" disabled={busy} pendingLabel="正在收录…" successLabel="已收录" onAction={save}>
          保存通知
        </StatefulButton>
      </div>
    </TxDialog>
  );
}

export interface EditNoticeValues {
  category: NoticeCategory;
  title: string;
  content: string;
  removed: NoticeAttachment[];
  added: string[];
}

export function EditNoticeDialog({
  notice,
  busy,
  onClose,
  onSave,
  onPickError,
}: {
  notice: NoticeCard;
  busy: boolean;
  onClose: () => void;
  onSave: (values: EditNoticeValues) => Promise<boolean>;
  onPickError: (e: unknown) => void;
}) {
  const [category, setCategory] = useState(notice.type);
  const [title, setTitle] = useState(notice.title);
  const [content, setContent] = useState(notice.content === NO_BODY_TEXT ? '' : notice.content);
  const [kept, setKept] = useState(notice.attachments);
  const [added, setAdded] = useState<string[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const titleRef = useLaterFocus<HTMLInputElement>();
  const pick = (how: () => Promise<string[]>) => () =>
    void how().then((picked) => setAdded((c) => addPaths(c, picked)), onPickError);

  const save = async () => {
    if (title.trim() === '') {
      setProblem('请填写通知标题。');
      return false;
    }
    setProblem(null);
    const removed = notice.attachments.filter((a) => !kept.some((k) => k.id === a.id));
    return onSave({ category, title: title.trim(), content, removed, added });
  };

  return (
    <TxDialog title="编辑通知" onClose={onClose} wide>
      <div className="tx-form">
        <CategorySelect value={category} onChange={setCategory} />
        <label className="tx-form__field">
          <span>通知标题</span>
          <input ref={titleRef} value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="tx-form__field">
          <span>通知内容</span>
          <textarea rows={7} value={content} onChange={(e) => setContent(e.target.value)} />
        </label>
        <FilesSection shotLabel="添加通知截图" onShot={pick(() => pickScreenshot('选择通知截图'))} onFiles={pick(pickAttachments)}>
          {kept.length > 0 ? (
            <ul className="tx-attach-chips">
              {kept.map((a) => (
                <li key={a.id} className="tx-attach-chip">
                  <span>{a.name}</span>
                  <button
                    type="button"
                    aria-label={`移除附件 ${a.name}`}
                    title={`移除附件 ${a.name}`}
                    onClick={() => setKept((c) => c.filter((k) => k.id !== a.id))}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
          <PathChips paths={added} removeLabel="移除新增附件" onRemove={(p) => setAdded((c) => c.filter((x) => x !== p))} />
        </FilesSection>
        <Problem text={problem} />
      </div>
      <DialogActions back="取消" onBack={onClose} disabled={busy} onDo={() => void save()} label={busy ? '正在保存…' : '保存修改'} />
    </TxDialog>
  );
}

// ---- pending items ----------------------------------------------------------------

export interface PendingValues {
  dueAt: string;
  remind: boolean;
  priority: Priority;
}

function newDueFields(): DueFields {
  return { date: localDateField(), remind: false, time: DEFAULT_REMIND_TIME };
}

export function AddToPendingDialog({
  notice,
  busy,
  onClose,
  onSave,
}: {
  notice: NoticeCard;
  busy: boolean;
  onClose: () => void;
  onSave: (values: PendingValues) => Promise<boolean>;
}) {
  const [fields, setFields] = useState(newDueFields);
  const [priority, setPriority] = useState<Priority>('normal');
  const [problem, setProblem] = useState<string | null>(null);
  const save = async () => {
    const check = checkDue(fields, ADD_BAD_TIME);
    if (!check.ok) {
      setProblem(check.message);
      return false;
    }
    setProblem(null);
    return onSave({ dueAt: check.dueAt, remind: fields.remind, priority });
  };
  return (
    <TxDialog title="加入待处理" onClose={onClose}>
      <p className="tx-dialog__intro">为“{notice.title}”加入待处理。截止日期必填；需要到点提醒时再勾选提醒并填写时间。</p>
      <div className="tx-form">
        <DueFieldsEditor fields={fields} onChange={setFields} />
        <PriorityPicker value={priority} onChange={setPriority} />
        <Problem text={problem} />
      </div>
      <DialogActions back="取消" onBack={onClose} disabled={busy} onDo={() => void save()} label={busy ? '正在加入…' : '确认加入'} />
    </TxDialog>
  );
}

export interface PendingFormValues extends PendingValues {
  title: string;
  note: string;
}

export function PendingFormDialog({
  card,
  busy,
  onClose,
  onSave,
}: {
  card: TaskCard | null;
  busy: boolean;
  onClose: () => void;
  onSave: (values: PendingFormValues) => Promise<boolean>;
}) {
  const [title, setTitle] = useState(card?.title ?? '');
  const [note, setNote] = useState(card?.note ?? '');
  const [fields, setFields] = useState<DueFields>(() => {
    const due = parseTime(card?.dueTime);
    if (!card) return newDueFields();
    return { date: due ? localDateField(due) : '', remind: card.remind, time: due ? localTimeField(due) : DEFAULT_REMIND_TIME };
  });
  const [priority, setPriority] = useState<Priority>(card?.priority ?? 'normal');
  const [problem, setProblem] = useState<string | null>(null);
  const titleRef = useLaterFocus<HTMLInputElement>();
  const save = async () => {
    const check = checkPending(title, fields);
    if (!check.ok) {
      setProblem(check.message);
      return false;
    }
    setProblem(null);
    return onSave({ title: title.trim(), note, dueAt: check.dueAt, remind: fields.remind, priority });
  };
  return (
    <TxDialog title={card ? '编辑待处理' : '新建待处理'} onClose={onClose}>
      <p className="tx-dialog__intro">
        {card ? '修改标题、备注、截止日期、提醒或优先级。' : '记录需要处理的事项。截止日期必填；需要到点提醒时再勾选提醒并填写时间。'}
      </p>
      <div className="tx-form">
        <label className="tx-form__field">
          <span>标题</span>
          <input ref={titleRef} value={title} placeholder="例如：准备下周公开课材料" onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="tx-form__field">
          <span>备注（可选）</span>
          <textarea rows={4} value={note} placeholder="补充说明" onChange={(e) => setNote(e.target.value)} />
        </label>
        <DueFieldsEditor fields={fields} onChange={setFields} />
        <PriorityPicker value={priority} onChange={setPriority} />
        <Problem text={problem} />
      </div>
      <DialogActions back="取消" onBack={onClose} disabled={busy} onDo={() => void save()} label={busy ? '正在保存…' : card ? '保存修改' : '保存'} />
    </TxDialog>
  );
}

// ---- details ----------------------------------------------------------------------

function AttachmentButtons({ attachments, onOpen }: { attachments: readonly NoticeAttachment[]; onOpen: (a: NoticeAttachment) => void }) {
  if (attachments.length === 0) return <p className="tx-detail__muted">无附件</p>;
  return (
    <div className="tx-detail__files">
      {attachments.map((a) => (
        <button key={a.id} type="button" className="tx-detail__file" onClick={() => onOpen(a)}>
          <strong>{a.name}</strong>
          <span>点击打开</span>
        </button>
      ))}
    </div>
  );
}

export function NoticeDetailDialog({
  notice,
  added,
  busy,
  onClose,
  onEdit,
  onAdd,
  onOpen,
}: {
  notice: NoticeCard;
  added: boolean;
  busy: boolean;
  onClose: () => void;
  onEdit: () => void;
  onAdd: () => void;
  onOpen: (a: NoticeAttachment) => void;
}) {
  const info = categoryInfo(notice.type);
  return (
    <TxDialog title="通知详情" onClose={onClose} wide>
      <div className="tx-detail__head">
        <img className="tx-notice__icon" src={info.icon} alt="" />
        <div>
          <span className={`tx-tag tx-tag--${notice.type}`}>{info.tag}</span>
          <h3 className="tx-detail__title">{notice.title}</h3>
        </div>
      </div>
      <Facts
        items={[
          ['收录时间', notice.publishTime],
          ['附件数量', `${notice.attachments.length}个`],
        ]}
      />
      <h4 className="tx-detail__section">通知正文</h4>
      <p className="tx-detail__body">{notice.content}</p>
      <h4 className="tx-detail__section">附件</h4>
      <AttachmentButtons attachments={notice.attachments} onOpen={onOpen} />
      <DialogActions back="编辑" onBack={onEdit} disabled={added || busy} onDo={onAdd} label={added ? '已加入' : '加入待处理'} />
    </TxDialog>
  );
}

export function PendingDetailDialog({
  card,
  notice,
  busy,
  onClose,
  onEdit,
  onComplete,
  onOpen,
}: {
  card: TaskCard;
  notice: NoticeCard | null;
  busy: boolean;
  onClose: () => void;
  onEdit: () => void;
  onComplete: () => void;
  onOpen: (a: NoticeAttachment) => void;
}) {
  return (
    <TxDialog title="待处理详情" onClose={onClose} wide>
      <div className="tx-detail__head">
        <PriorityChip priority={card.priority} />
        <h3 className="tx-detail__title">{card.title}</h3>
      </div>
      <Facts
        items={[
          ['提醒时间', card.dueTime ? card.dueLabel : '未设置时间'],
          ['优先级', priorityLabel(card.priority)],
          ['状态', card.status === 'overdue' ? '已逾期' : '待处理'],
          ['创建时间', parseTime(card.createdAt)?.toLocaleString('zh-CN') ?? ''],
        ]}
      />
      {notice ? (
        <>
          <h4 className="tx-detail__section">通知内容</h4>
          <p className="tx-detail__body">{notice.content}</p>
          <h4 className="tx-detail__section">附件</h4>
          <AttachmentButtons attachments={notice.attachments} onOpen={onOpen} />
        </>
      ) : card.note ? (
        <>
          <h4 className="tx-detail__section">备注</h4>
          <p className="tx-detail__body">{card.note}</p>
        </>
      ) : null}
      <DialogActions back="编辑" onBack={onEdit} disabled={busy} onDo={onComplete} label="已完成" />
    </TxDialog>
  );
}

export function ConfirmDeleteDialog({ notice, busy, onClose, onConfirm }: { notice: NoticeCard; busy: boolean; onClose: () => void; onConfirm: () => void }) {
  return (
    <TxDialog title="删除通知" onClose={onClose}>
      <p className="tx-dialog__intro">删除通知“{notice.title}”？</p>
      <p className="tx-detail__muted">删除后将进入回收站，可在回收站恢复。</p>
      <DialogActions back="取消" onBack={onClose} disabled={busy} onDo={onConfirm} label="删除" />
    </TxDialog>
  );
}
