// 台账: the daily records of the class with points and rewards, and the class fund.
import { useMemo, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import type { HomeroomClass, HomeroomStudent } from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import EventsTab from './EventsTab';
import StatsTab from './StatsTab';
import {
  ATTENDANCE_LABELS,
  COMPOSER_TYPES,
  HOMEWORK_LABELS,
  POINT_CATEGORIES,
  TYPE_LABELS,
  buildRecord,
  composerOf,
  composerRoster,
  composerValid,
  createFundTransaction,
  createReward,
  dayTotals,
  emptyComposer,
  formatMoney,
  fundBalance,
  liveFundTransactions,
  liveRewards,
  localDate,
  matchesStudentSearch,
  monthDay,
  parseMoney,
  pointBalance,
  recordSummary,
  redeemTotals,
  shortOfPoints,
  sortFundTransactions,
  toggleGroup,
  typeLabel,
  type AttendanceStatus,
  type ComposerForm,
  type DailyRecord,
  type HomeworkStatus,
  type PointReward,
} from './daily';

type LedgerTab = 'daily' | 'events' | 'stats';
const LEDGER_TABS: { id: LedgerTab; label: string }[] = [
  { id: 'daily', label: '日常记录' },
  { id: 'events', label: '事件处置' },
  { id: 'stats', label: '统计台账' },
];

export default function LedgerPage() {
  const { room } = useHomeroom();
  const [fundOpen, setFundOpen] = useState(false);
  const [tab, setTab] = useState<LedgerTab>('daily');
  if (!room) return null;
  return (
    <section className="hr-ledger" aria-label="台账">
      <div className="hr-ledger__tabs">
        <div className="hr-tabs" role="tablist">
          {LEDGER_TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              className={`hr-tab${tab === t.id ? ' is-current' : ''}`}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <button type="button" className="button hr-button--small" onClick={() => setFundOpen(true)}>
          班费收支
        </button>
      </div>
      <div hidden={tab !== 'daily'}>
        <DailyTab room={room} />
      </div>
      {tab === 'events' ? <EventsTab room={room} /> : null}
      {tab === 'stats' ? <StatsTab room={room} /> : null}
      {fundOpen ? <FundDialog room={room} onClose={() => setFundOpen(false)} /> : null}
    </section>
  );
}

type Sort = 'number' | 'desc' | 'asc';

function DailyTab({ room }: { room: HomeroomClass }) {
  const { updateRoom, notify, busy } = useHomeroom();
  const records = room.studentDailyRecords as DailyRecord[];
  const rewards = room.pointRewards as PointReward[];
  const roster = useMemo(() => composerRoster(room.students), [room.students]);
  const today = localDate();
  const [form, setForm] = useState<ComposerForm>(() => emptyComposer(today));
  const [editing, setEditing] = useState<DailyRecord | null>(null);
  const [viewed, setViewed] = useState<DailyRecord | null>(null);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<Sort>('number');
  const [allOpen, setAllOpen] = useState(false);
  const [rewardsOpen, setRewardsOpen] = useState(false);

  const totals = dayTotals(records, today);
  const showBalance = form.type === 'points' || form.type === 'redeem';
  const reward = rewards.find((r) => r.id === form.rewardId);
  const balance = (id: string) => pointBalance(id, records, editing?.id);
  let shownStudents = roster.filter((s) => matchesStudentSearch(s, search));
  if (form.type === 'redeem' && sort !== 'number') {
    shownStudents = [...shownStudents].sort((a, b) => (sort === 'desc' ? balance(b.id) - balance(a.id) : balance(a.id) - balance(b.id)));
  }
  const rosterIds = new Set(room.students.map((s) => s.id));
  const activeGroups =
    form.type === 'points'
      ? (room.groupPlans.find((g) => g.id === room.activeGroupPlanId)?.groups ?? [])
          .map((g) => ({ ...g, memberIds: (g.memberIds ?? []).filter((id) => rosterIds.has(id)) }))
          .filter((g) => g.memberIds.length > 0)
      : [];
  const valid = composerValid(form, records, rewards, room.students, editing?.id);
  const short = shortOfPoints(form, records, rewards, room.students, editing?.id);

  const set = (patch: Partial<ComposerForm>) => {
    setViewed(null);
    setForm((f) => ({ ...f, ...patch }));
  };
  const toggleStudent = (id: string) =>
    set({ studentIds: form.studentIds.includes(id) ? form.studentIds.filter((x) => x !== id) : [...form.studentIds, id] });

  const save = () => {
    if (!valid) return;
    const record = buildRecord(form, room.students, rewards, editing ?? undefined);
    updateRoom((r) => ({
      ...r,
      studentDailyRecords: editing
        ? r.studentDailyRecords.map((x) => (x.id === record.id ? record : x))
        : [record, ...r.studentDailyRecords],
    }));
    const n = record.studentIds.length;
    const label = typeLabel(record.type);
    notify('success', editing ? `已更新 ${n} 名学生的${label}记录` : `已为 ${n} 名学生记录${label}`);
    setEditing(null);
    setForm(emptyComposer(today, form.type));
    setViewed(record);
  };

  const startEdit = (r: DailyRecord) => {
    setAllOpen(false);
    setEditing(r);
    setViewed(null);
    setForm(composerOf(r));
  };

  const remove = (r: DailyRecord) => {
    if (!window.confirm('是否确认删除这条日常记录？删除后统计与学生台账将同步去掉该条（不可恢复）。')) return;
    updateRoom((room_) => ({ ...room_, studentDailyRecords: room_.studentDailyRecords.filter((x) => x.id !== r.id) }));
    if (editing?.id === r.id) {
      setEditing(null);
      setForm(emptyComposer(today, form.type));
    }
    if (viewed?.id === r.id) setViewed(null);
    notify('success', '日常记录已删除');
  };

  const recent = [...records].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0)).slice(0, 5);
  const previewTitle = viewed ? '记录详情' : editing ? '修改预览' : '本次记录';
  const shown: Partial<DailyRecord> = viewed ?? {
    ...buildRecord(form, room.students, rewards, editing ?? undefined),
  };
  const saveLabel = viewed ? '已完成记录' : editing ? '保存修改' : form.type === 'redeem' ? '确认兑换' : '确认记录';
  const exchange = redeemTotals(records);

  return (
    <div className="hr-daily">
      <div className="hr-figures">
        <Figure label="今日未交作业" value={`${totals.missingHomework}人`} />
        <Figure label="今日请假" value={`${totals.leave}人`} />
        <Figure label="今日迟到" value={`${totals.late}人`} />
        <Figure label="今日加分" value={`${totals.plus}分`} />
        <Figure label="今日扣分" value={`${totals.minus}分`} />
      </div>

      <div className="hr-daily__body">
        <div className="hr-card hr-composer">
          <h2>{editing ? '编辑记录' : '快速记录'}</h2>
          <div className="hr-type-picker" role="radiogroup" aria-label="记录类型">
            {COMPOSER_TYPES.map((t) => (
              <button
                key={t}
                type="button"
                role="radio"
                aria-checked={form.type === t}
                className={`hr-type${form.type === t ? ' is-current' : ''}`}
                onClick={() => set(t === 'redeem' ? { type: t, pointsDirection: 'minus' } : { type: t })}
              >
                {TYPE_LABELS[t]}
              </button>
            ))}
          </div>
          <div className="hr-form hr-form--grid">
            <label className="hr-field">
              <span>日期</span>
              <input type="date" value={form.date} onChange={(e) => set({ date: e.target.value })} />
            </label>
            {form.type === 'homework' ? (
              <>
                <label className="hr-field">
                  <span>作业名称</span>
                  <input value={form.content} onChange={(e) => set({ content: e.target.value })} />
                </label>
                <Choices
                  label="作业情况"
                  options={HOMEWORK_LABELS}
                  value={form.homeworkStatus}
                  onChange={(v) => set({ homeworkStatus: v as HomeworkStatus })}
                />
              </>
            ) : null}
            {form.type === 'attendance' ? (
              <Choices
                label="出勤情况"
                options={ATTENDANCE_LABELS}
                value={form.attendanceStatus}
                onChange={(v) => set({ attendanceStatus: v as AttendanceStatus })}
              />
            ) : null}
            {form.type === 'points' ? (
              <>
                <Choices
                  label="分值方向"
                  options={{ plus: '加分', minus: '扣分' }}
                  value={form.pointsDirection}
                  onChange={(v) => set({ pointsDirection: v as 'plus' | 'minus' })}
                />
                <label className="hr-field">
                  <span>每人分值</span>
                  <input
                    type="number"
                    min={1}
                    max={100}
                    value={form.pointsValue}
                    onChange={(e) => {
                      const n = Number(e.target.value);
                      set({ pointsValue: Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0 });
                    }}
                  />
                </label>
                <label className="hr-field">
                  <span>分类</span>
                  <select value={form.pointsCategory} onChange={(e) => set({ pointsCategory: e.target.value })}>
                    {POINT_CATEGORIES.map((c) => (
                      <option key={c} value={c}>
                        {c}
                      </option>
                    ))}
                  </select>
                </label>
                <label className="hr-field">
                  <span>原因</span>
                  <input value={form.content} onChange={(e) => set({ content: e.target.value })} />
                </label>
              </>
            ) : null}
            {form.type === 'other' ? (
              <label className="hr-field hr-form__wide">
                <span>记录内容</span>
                <input value={form.content} onChange={(e) => set({ content: e.target.value })} />
              </label>
            ) : null}
            {form.type === 'redeem' ? (
              <div className="hr-field hr-form__wide">
                <span>兑换奖励</span>
                {liveRewards(rewards).length === 0 ? (
                  <p className="hr-muted">还没有奖励，请先设置可兑换的奖品。</p>
                ) : (
                  <div className="hr-chips">
                    {liveRewards(rewards).map((w) => (
                      <button
                        key={w.id}
                        type="button"
                        className={`hr-student-chip${form.rewardId === w.id ? ' is-selected' : ''}`}
                        onClick={() => set({ rewardId: w.id, content: w.name, pointsValue: w.cost, pointsDirection: 'minus' })}
                      >
                        {w.name} · {w.cost}分
                      </button>
                    ))}
                  </div>
                )}
                <button type="button" className="hr-link" onClick={() => setRewardsOpen(true)}>
                  设置奖励
                </button>
              </div>
            ) : null}
            <label className="hr-field hr-form__wide">
              <span>备注</span>
              <input value={form.note} maxLength={300} onChange={(e) => set({ note: e.target.value })} />
            </label>
          </div>

          <div className="hr-picker">
            <div className="hr-picker__head">
              <input
                className="hr-picker__search"
                placeholder="搜索姓名或学号"
                aria-label="搜索姓名或学号"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
              {form.type === 'redeem' ? (
                <select className="hr-select" aria-label="排序" value={sort} onChange={(e) => setSort(e.target.value as Sort)}>
                  <option value="number">按学号</option>
                  <option value="desc">积分从高到低</option>
                  <option value="asc">积分从低到高</option>
                </select>
              ) : null}
              <span className="hr-muted">已选{form.studentIds.length}人</span>
              <button type="button" className="hr-link" onClick={() => set({ studentIds: [] })} disabled={form.studentIds.length === 0}>
                清空选择
              </button>
            </div>
            {activeGroups.length > 0 ? (
              <div className="hr-chips">
                <span className="hr-muted">按小组选择</span>
                {activeGroups.map((g) => (
                  <button key={g.id} type="button" className="hr-student-chip" onClick={() => set({ studentIds: toggleGroup(form.studentIds, g.memberIds) })}>
                    {g.name}
                  </button>
                ))}
              </div>
            ) : null}
            {roster.length === 0 ? <p className="hr-muted">请先在「名单」中添加学生。</p> : null}
            <div className="hr-picker__list">
              {shownStudents.map((s) => (
                <StudentPick
                  key={s.id}
                  student={s}
                  index={roster.indexOf(s)}
                  selected={form.studentIds.includes(s.id)}
                  balance={showBalance ? balance(s.id) : undefined}
                  short={form.type === 'redeem' && reward !== undefined && balance(s.id) < reward.cost}
                  onToggle={() => toggleStudent(s.id)}
                />
              ))}
            </div>
          </div>
          {short.length > 0 ? <p className="hr-warning">{short.join('、')} 积分不足，无法兑换。</p> : null}
          <div className="hr-dialog-actions">
            {editing ? (
              <button
                type="button"
                className="button"
                onClick={() => {
                  setEditing(null);
                  setForm(emptyComposer(today, form.type));
                }}
              >
                取消编辑
              </button>
            ) : null}
            <button type="button" className="button button--primary" disabled={busy || !!viewed || !valid} onClick={save}>
              {saveLabel}
            </button>
          </div>
        </div>

        <div className="hr-daily__side">
          <div className="hr-card hr-preview">
            <h2>{previewTitle}</h2>
            <dl className="hr-preview__list">
              <dt>类型</dt>
              <dd>{typeLabel(shown.type)}</dd>
              <dt>内容</dt>
              <dd>{shown.content || '—'}</dd>
              {shown.type === 'homework' ? (
                <>
                  <dt>情况</dt>
                  <dd>{HOMEWORK_LABELS[shown.homeworkStatus as HomeworkStatus] ?? '—'}</dd>
                </>
              ) : null}
              {shown.type === 'points' || shown.type === 'award' ? (
                <>
                  <dt>分值</dt>
                  <dd>
                    {shown.pointsDirection === 'minus' ? '−' : '+'}
                    {shown.pointsValue ?? 0} 分 / 人 · {shown.pointsCategory ?? '—'}
                  </dd>
                </>
              ) : null}
              {shown.type === 'redeem' ? (
                <>
                  <dt>扣分</dt>
                  <dd>
                    −{shown.pointsValue ?? 0} 分 / 人（累计{exchange.count}次 · {exchange.points}分）
                  </dd>
                </>
              ) : null}
              <dt>日期</dt>
              <dd>{shown.date}</dd>
              <dt>学生</dt>
              <dd>{(shown.studentIds ?? []).map((id) => shown.studentNames?.[id] ?? '学生').join('、') || '—'}</dd>
            </dl>
          </div>

          <div className="hr-card">
            <div className="hr-card__head">
              <h2>最近记录</h2>
              {records.length > 0 ? (
                <button type="button" className="hr-link" onClick={() => setAllOpen(true)}>
                  查看全部
                </button>
              ) : null}
            </div>
            {records.length === 0 ? (
              <div className="hr-empty">
                <strong>还没有日常记录</strong>
                <p>选择类型和学生后即可建立第一条台账。</p>
              </div>
            ) : (
              <RecordTable records={recent} onView={(r) => { setEditing(null); setViewed(r); }} onEdit={startEdit} onDelete={remove} />
            )}
          </div>
        </div>
      </div>

      {allOpen ? (
        <Dialog title="全部日常记录" onClose={() => setAllOpen(false)} className="hr-dialog--wide">
          <RecordTable
            records={[...records].sort((a, b) => (a.createdAt < b.createdAt ? 1 : -1))}
            onView={(r) => {
              setAllOpen(false);
              setEditing(null);
              setViewed(r);
            }}
            onEdit={startEdit}
            onDelete={remove}
          />
        </Dialog>
      ) : null}
      {rewardsOpen ? <RewardsDialog rewards={rewards} onClose={() => setRewardsOpen(false)} /> : null}
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="hr-figure">
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

function Choices({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: Record<string, string>;
  value: string;
  onChange: (v: string) => void;
}) {
  return (
    <div className="hr-field">
      <span>{label}</span>
      <div className="hr-segments" role="radiogroup" aria-label={label}>
        {Object.entries(options).map(([k, text]) => (
          <button key={k} type="button" role="radio" aria-checked={value === k} className={`hr-segment${value === k ? ' is-current' : ''}`} onClick={() => onChange(k)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

function StudentPick({
  student,
  index,
  selected,
  balance,
  short,
  onToggle,
}: {
  student: HomeroomStudent;
  index: number;
  selected: boolean;
  balance: number | undefined;
  short: boolean;
  onToggle: () => void;
}) {
  const number = String(student.studentNumber ?? '').trim() || String(index + 1).padStart(2, '0');
  return (
    <button
      type="button"
      aria-pressed={selected}
      className={`hr-pick${selected ? ' is-selected' : ''}${short ? ' is-short' : ''}`}
      onClick={onToggle}
    >
      <span className="hr-pick__number">{number}</span>
      <span className="hr-pick__name">{student.name}</span>
      {balance !== undefined ? <span className="hr-pick__balance">{balance} 分</span> : null}
    </button>
  );
}

function RecordTable({
  records,
  onView,
  onEdit,
  onDelete,
}: {
  records: DailyRecord[];
  onView: (r: DailyRecord) => void;
  onEdit: (r: DailyRecord) => void;
  onDelete: (r: DailyRecord) => void;
}) {
  return (
    <table className="hr-table">
      <thead>
        <tr>
          <th>日期</th>
          <th>类型</th>
          <th>内容</th>
          <th>人数</th>
          <th>状态</th>
          <th>操作</th>
        </tr>
      </thead>
      <tbody>
        {records.map((r) => (
          <tr key={r.id}>
            <td>{monthDay(r.date)}</td>
            <td>{typeLabel(r.type)}</td>
            <td>{recordSummary(r)}</td>
            <td>{(r.studentIds ?? []).length} 人</td>
            <td>已记录</td>
            <td className="hr-row-actions">
              <button type="button" className="hr-link" onClick={() => onView(r)}>
                查看
              </button>
              <button type="button" className="hr-link" onClick={() => onEdit(r)}>
                编辑
              </button>
              <button type="button" className="hr-link hr-link--danger" onClick={() => onDelete(r)}>
                删除
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function RewardsDialog({ rewards, onClose }: { rewards: PointReward[]; onClose: () => void }) {
  const { updateRoom } = useHomeroom();
  const [editingId, setEditingId] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [cost, setCost] = useState('10');
  const [note, setNote] = useState('');
  const costValue = Math.round(Number(cost));
  const ready = name.trim() !== '' && Number.isFinite(costValue) && costValue >= 1 && costValue <= 999;
  const reset = () => {
    setEditingId(null);
    setName('');
    setCost('10');
    setNote('');
  };
  const submit = () => {
    if (!ready) return;
    if (editingId) {
      const now = new Date().toISOString();
      updateRoom((r) => ({
        ...r,
        pointRewards: r.pointRewards.map((w) => {
          if (w.id !== editingId) return w;
          const next: PointReward = { ...(w as PointReward), name: name.trim(), cost: Math.max(1, costValue), updatedAt: now };
          if (note.trim()) next.note = note.trim();
          else delete next.note;
          return next;
        }),
      }));
    } else {
      const reward = createReward({ name, cost: costValue, note });
      updateRoom((r) => ({ ...r, pointRewards: [reward, ...r.pointRewards] }));
    }
    reset();
  };
  const live = liveRewards(rewards);
  return (
    <Dialog title="设置兑换奖励" onClose={onClose}>
      <p className="hr-muted">设置奖品名称和所需积分。兑换时按当前分值扣分，历史记录保留当时名称。</p>
      <div className="hr-form hr-form--grid">
        <label className="hr-field">
          <span>奖励名称</span>
          <input value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="hr-field">
          <span>所需积分</span>
          <input type="number" min={1} max={999} value={cost} onChange={(e) => setCost(e.target.value)} />
        </label>
        <label className="hr-field hr-form__wide">
          <span>说明（选填）</span>
          <input value={note} onChange={(e) => setNote(e.target.value)} />
        </label>
      </div>
      <div className="hr-dialog-actions hr-dialog-actions--start">
        <button type="button" className="button button--primary hr-button--small" disabled={!ready} onClick={submit}>
          {editingId ? '保存奖励' : '添加奖励'}
        </button>
        {editingId ? (
          <button type="button" className="button hr-button--small" onClick={reset}>
            取消
          </button>
        ) : null}
      </div>
      {live.length === 0 ? <p className="hr-empty">还没有奖励，添加后即可在日常记录中兑换。</p> : null}
      <ul className="hr-pair-list">
        {live.map((w) => (
          <li key={w.id}>
            <span>
              <strong>{w.name}</strong> {w.cost} 分{w.note ? ` · ${w.note}` : ''}
            </span>
            <span className="hr-row-actions">
              <button
                type="button"
                className="hr-link"
                onClick={() => {
                  setEditingId(w.id);
                  setName(w.name);
                  setCost(String(w.cost));
                  setNote(w.note ?? '');
                }}
              >
                编辑
              </button>
              <button
                type="button"
                className="hr-link hr-link--danger"
                onClick={() => {
                  const now = new Date().toISOString();
                  updateRoom((r) => ({
                    ...r,
                    pointRewards: r.pointRewards.map((x) => (x.id === w.id ? { ...x, archivedAt: now, updatedAt: now } : x)),
                  }));
                }}
              >
                删除
              </button>
            </span>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

function FundDialog({ room, onClose }: { room: HomeroomClass; onClose: () => void }) {
  const { updateRoom, notify } = useHomeroom();
  const [direction, setDirection] = useState<'income' | 'expense'>('income');
  const [date, setDate] = useState(localDate());
  const [amount, setAmount] = useState('');
  const [note, setNote] = useState('');
  const live = sortFundTransactions(liveFundTransactions(room.classFundTransactions));
  const balance = fundBalance(room.classFundTransactions);

  const save = () => {
    if (date.trim() === '') {
      notify('error', '请填写日期');
      return;
    }
    const value = parseMoney(amount);
    if (value === null) {
      notify('error', '请填写大于 0 的金额');
      return;
    }
    const t = createFundTransaction({ date, direction, amount: value, note: note.slice(0, 200) });
    updateRoom((r) => ({ ...r, classFundTransactions: [t, ...r.classFundTransactions] }));
    setAmount('');
    setNote('');
    notify('success', direction === 'income' ? '已记录收入' : '已记录支出');
  };

  return (
    <Dialog title="班费收支" onClose={onClose} className="hr-dialog--wide">
      <p className="hr-muted">
        {room.grade}
        {room.className} · 本地保存，后续可与手机同步
      </p>
      <div className={`hr-balance${balance < 0 ? ' is-negative' : ''}`}>
        <span>当前余额</span>
        <strong>¥ {formatMoney(balance)}</strong>
      </div>
      <div className="hr-fund">
        <div className="hr-fund__form">
          <h3>记一笔</h3>
          <div className="hr-segments" role="radiogroup" aria-label="收支方向">
            {(
              [
                ['income', '收入'],
                ['expense', '支出'],
              ] as const
            ).map(([k, label]) => (
              <button key={k} type="button" role="radio" aria-checked={direction === k} className={`hr-segment${direction === k ? ' is-current' : ''}`} onClick={() => setDirection(k)}>
                {label}
              </button>
            ))}
          </div>
          <label className="hr-field">
            <span>日期</span>
            <input type="date" value={date} onChange={(e) => setDate(e.target.value)} />
          </label>
          <label className="hr-field">
            <span>金额（元）</span>
            <input value={amount} placeholder="例如 50 或 12.5" onChange={(e) => setAmount(e.target.value)} />
          </label>
          <label className="hr-field">
            <span>备注</span>
            <input value={note} maxLength={200} placeholder="可选，如：班费收取、购买抹布" onChange={(e) => setNote(e.target.value)} />
          </label>
          <div className="hr-dialog-actions">
            <button type="button" className="button button--primary" onClick={save}>
              保存记录
            </button>
          </div>
        </div>
        <div className="hr-fund__list">
          <h3>详细记录</h3>
          {live.length === 0 ? <p className="hr-empty">还没有收支记录。在「记一笔」里添加即可。</p> : null}
          <ul className="hr-pair-list">
            {live.map((t) => (
              <li key={t.id}>
                <span className={t.direction === 'income' ? 'hr-money--in' : 'hr-money--out'}>
                  {t.direction === 'income' ? '+' : '−'}
                  {formatMoney(t.amount)}
                </span>
                <span className="hr-muted">{t.date}</span>
                <span className="hr-fund__note">{t.note || '无备注'}</span>
                <button
                  type="button"
                  className="hr-link hr-link--danger"
                  onClick={() => {
                    if (!window.confirm(`删除这条${t.direction === 'income' ? '收入' : '支出'}记录？`)) return;
                    updateRoom((r) => ({ ...r, classFundTransactions: r.classFundTransactions.filter((x) => x.id !== t.id) }));
                    notify('success', '已删除记录');
                  }}
                >
                  删除
                </button>
              </li>
            ))}
          </ul>
        </div>
      </div>
    </Dialog>
  );
}
