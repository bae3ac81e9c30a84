// 座位编排: several seating plans per class, the classroom layout with aisles and
// fixed empty seats, automatic arrangement, rotation, manual moves, locks, forbidden
// deskmates, exam ranks on seats and export as PNG or A4 PDF.
import { useRef, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { saveExportFile } from '../../shell/exportFile';
import {
  activeSeatingPlan,
  addRecentArtifact,
  createSeatingPlan,
  type HomeroomClass,
  type HomeroomStudent,
  type SeatingPlan,
} from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import { sortRoster } from './roster';
import {
  LAYOUT_PRESETS,
  ROTATE_MODES,
  addForbiddenPair,
  autoArrangeSeats,
  clearSeats,
  placeStudent,
  resizeSeatingPlan,
  rotateSeats,
  saveForbiddenPairs,
  seatKey,
  seatOf,
  setAisles,
  toggleFixedSeat,
  toggleLock,
  unseatStudent,
  type RotateMode,
} from './seating';
import { renderElementToA4Pdf, renderElementToPng } from './render';
import { ExamRankDialog, rankButtonLabel, type RankOverlay } from './ExamRanks';

type SeatDialog = 'rotate' | 'layout' | 'aisles' | 'pairs' | 'rename' | null;

export default function SeatingPage() {
  const { room, busy, updateRoom, setState, runAction, notify } = useHomeroom();
  const [selected, setSelected] = useState<string | null>(null);
  const [fixedMode, setFixedMode] = useState(false);
  const [dialog, setDialog] = useState<SeatDialog>(null);
  const [ranks, setRanks] = useState<RankOverlay | null>(null);
  const [rankDialog, setRankDialog] = useState(false);
  const [exporting, setExporting] = useState(false);
  const classroom = useRef<HTMLDivElement>(null);

  if (!room) return null;
  const plan = activeSeatingPlan(room);
  const roster = sortRoster(room.students);
  const byId = new Map(room.students.map((s) => [s.id, s]));
  const locked = new Set(plan.lockedStudentIds);
  const seatedIds = new Set(Object.values(plan.seats));
  const unseated = roster.filter((s) => !seatedIds.has(s.id));
  const rankOf = (s: HomeroomStudent | undefined) => (s && ranks ? ranks.ranksByName[s.name.trim()] : undefined);

  const updatePlan = (next: SeatingPlan) =>
    updateRoom((r) => ({ ...r, seatingPlans: r.seatingPlans.map((p) => (p.id === next.id ? next : p)) }));
  const updatePlans = (update: (r: HomeroomClass) => HomeroomClass) => updateRoom(update);

  const select = (id: string) => setSelected((cur) => (cur === id ? null : id));

  const clickSeat = (key: string) => {
    if (fixedMode) {
      const { plan: next, fixed } = toggleFixedSeat(plan, key);
      updatePlan(next);
      notify('success', fixed ? '已设为固定空座，原学生已回到未入座名单' : '已恢复为可用座位');
      return;
    }
    const occupant = plan.seats[key];
    if (selected && selected !== occupant) {
      const result = placeStudent(plan, selected, key);
      if ('error' in result) {
        notify('info', result.error);
        return;
      }
      updatePlan(result.plan);
      setSelected(null);
      return;
    }
    if (occupant) select(occupant);
  };

  const arrange = () => {
    if (room.students.length === 0) {
      notify('info', '请先导入学生名单');
      return;
    }
    const { plan: next, unresolvedForbiddenPairs } = autoArrangeSeats(room, plan);
    updatePlan(next);
    setSelected(null);
    if (unresolvedForbiddenPairs > 0) {
      notify('info', `自动排座完成，仍有 ${unresolvedForbiddenPairs} 组禁同桌条件无法同时满足，请手动调整。`);
    } else {
      notify('success', '自动排座完成。再次点击会按同样规则换一种排法。');
    }
  };

  const rotate = (mode: RotateMode) => {
    setDialog(null);
    if (Object.keys(plan.seats).length === 0) {
      notify('info', '当前还没有已入座学生');
      return;
    }
    updatePlan(rotateSeats(plan, mode));
    notify('success', `已完成：${ROTATE_MODES.find((m) => m.mode === mode)!.label}`);
  };

  const clearAll = () => {
    if (Object.keys(plan.seats).length > 0 && !window.confirm('清空当前座位方案？锁定状态也会一并清除。')) return;
    updatePlan(clearSeats(plan));
    setSelected(null);
  };

  const setRule = (key: 'alternateGender' | 'tallToBack' | 'keepLocked' | 'avoidPairs', on: boolean) => {
    updatePlan({ ...plan, rules: { ...plan.rules, [key]: on }, updatedAt: new Date().toISOString() });
    if (key === 'avoidPairs' && on && plan.rules.forbiddenPairs.length === 0) setDialog('pairs');
  };

  const addPlan = () =>
    updatePlans((r) => {
      const p = createSeatingPlan(`座位方案${r.seatingPlans.length + 1}`);
      return { ...r, seatingPlans: [...r.seatingPlans, p], activeSeatingPlanId: p.id };
    });

  const deletePlan = (id: string) => {
    if (room.seatingPlans.length <= 1) {
      notify('info', '至少保留一个座位方案');
      return;
    }
    if (!window.confirm('删除这份座位方案？')) return;
    updatePlans((r) => {
      const plans = r.seatingPlans.filter((p) => p.id !== id);
      const active = r.activeSeatingPlanId === id ? plans[0]!.id : r.activeSeatingPlanId;
      return { ...r, seatingPlans: plans, activeSeatingPlanId: active };
    });
  };

  const fileBase = `${room.grade}${room.className}_${plan.name}`;

  const exportPng = () =>
    void runAction('导出PNG', async () => {
      const el = classroom.current;
      if (!el) return;
      setExporting(true);
      let bytes: Uint8Array;
      try {
        el.classList.add('hr-classroom--export');
        bytes = await renderElementToPng(el);
      } finally {
        el.classList.remove('hr-classroom--export');
        setExporting(false);
      }
      const path = await saveExportFile(`${fileBase}.png`, [{ name: 'PNG 图片', extensions: ['png'] }], bytes);
      if (!path) return;
      const count = room.students.length;
      setState((d) => addRecentArtifact(d, { classId: room.id, kind: 'seating', title: plan.name, detail: `PNG · ${count}人` }));
    });

  const exportPdf = async () => {
    let saved = false;
    const ok = await runAction(
      '生成 A4 打印版',
      async () => {
        const el = classroom.current;
        if (!el) return;
        const bytes = await renderElementToA4Pdf(el, `${plan.name} A4 打印版`);
        const path = await saveExportFile(`${fileBase}_A4打印版.pdf`, [{ name: 'PDF 文档', extensions: ['pdf'] }], bytes);
        if (!path) return;
        saved = true;
        const count = room.students.length;
        setState((d) =>
          addRecentArtifact(d, { classId: room.id, kind: 'seating', title: `${plan.name} A4 打印版`, detail: `PDF · ${count}人` }),
        );
      },
      true,
    );
    if (ok && saved) notify('success', 'A4 打印版已保存，可直接打开 PDF 打印');
  };

  // Rows and columns in drawing order.
  const rowOrder = Array.from({ length: plan.rows }, (_, i) => i);
  const colOrder = Array.from({ length: plan.columns }, (_, i) => i);
  if (plan.flipped) {
    rowOrder.reverse();
    colOrder.reverse();
  }
  const aisles = new Set(plan.aisleAfter);
  const selectedStudent = selected ? byId.get(selected) : undefined;
  const selectedLocked = selected ? locked.has(selected) : false;

  const studentName = (s: HomeroomStudent) => {
    const rank = rankOf(s);
    return (
      <>
        <span className="hr-seat__name">{s.name}</span>
        {rank !== undefined ? <span className="hr-rank">第{rank}名</span> : null}
      </>
    );
  };

  return (
    <section className="hr-seating" aria-label="座位编排">
      <aside className="hr-card hr-seating__plans">
        <h2>方案列表</h2>
        <ul className="hr-plan-list">
          {room.seatingPlans.map((p) => (
            <li key={p.id}>
              <button
                type="button"
                className={`hr-plan${p.id === plan.id ? ' is-current' : ''}`}
                onClick={() => updatePlans((r) => ({ ...r, activeSeatingPlanId: p.id }))}
              >
                <span>{p.name}</span>
                {p.id === plan.id ? <span className="hr-chip">当前</span> : null}
              </button>
            </li>
          ))}
        </ul>
        <div className="hr-row-actions">
          <button type="button" className="button hr-button--small" onClick={addPlan} disabled={busy}>
            新建方案
          </button>
          <button type="button" className="button hr-button--small" onClick={() => setDialog('rename')} disabled={busy}>
            重命名
          </button>
          <button type="button" className="button hr-button--small hr-button--danger" onClick={() => deletePlan(plan.id)} disabled={busy}>
            删除
          </button>
        </div>
        <h3>排座规则</h3>
        <div className="hr-switches">
          {(
            [
              ['alternateGender', '男女交错'],
              ['tallToBack', '按身高排序（高个靠后）'],
              ['keepLocked', '锁定学生不参与重排'],
              ['avoidPairs', '指定学生不能同桌'],
            ] as const
          ).map(([key, label]) => (
            <label key={key} className="hr-switch">
              <input type="checkbox" checked={plan.rules[key]} onChange={(e) => setRule(key, e.target.checked)} />
              <span>{label}</span>
            </label>
          ))}
          <button type="button" className="hr-link" onClick={() => setDialog('pairs')}>
            编辑禁同桌名单（{plan.rules.forbiddenPairs.length}）
          </button>
        </div>
      </aside>

      <div className="hr-card hr-seating__main">
        <div className="hr-toolbar">
          <button type="button" className="button button--primary hr-button--small" onClick={arrange} disabled={busy}>
            自动排座
          </button>
          <button type="button" className="button hr-button--small" onClick={() => setDialog('rotate')} disabled={busy}>
            自动换位
          </button>
          <select
            aria-label="教室布局"
            className="hr-select"
            value={`${plan.rows}x${plan.columns}`}
            onChange={(e) => {
              if (e.target.value === 'custom') {
                setDialog('layout');
                return;
              }
              const [r, c] = e.target.value.split('x').map(Number);
              updatePlan(resizeSeatingPlan(plan, r!, c!));
            }}
          >
            {[...LAYOUT_PRESETS, ...(LAYOUT_PRESETS.some(([r, c]) => r === plan.rows && c === plan.columns) ? [] : [[plan.rows, plan.columns]])].map(
              ([r, c]) => (
                <option key={`${r}x${c}`} value={`${r}x${c}`}>
                  {r} 行 × {c} 列
                </option>
              ),
            )}
            <option value="custom">自定义行列</option>
          </select>
          <button type="button" className="button hr-button--small" onClick={() => setDialog('aisles')} disabled={busy}>
            设置过道
          </button>
          <button
            type="button"
            className={`button hr-button--small${fixedMode ? ' is-active' : ''}`}
            onClick={() => {
              setFixedMode(!fixedMode);
              setSelected(null);
            }}
          >
            {fixedMode ? '完成空座设置' : `设置固定空座${plan.disabledSeatKeys.length > 0 ? `（${plan.disabledSeatKeys.length}）` : ''}`}
          </button>
          <button type="button" className="button hr-button--small" onClick={clearAll} disabled={busy}>
            清空重排
          </button>
          <button type="button" className="button hr-button--small" onClick={() => updatePlan({ ...plan, flipped: !plan.flipped, updatedAt: new Date().toISOString() })}>
            {plan.flipped ? '切回学生视角' : '切换讲台视角'}
          </button>
          <button type="button" className="button hr-button--small" onClick={() => setRankDialog(true)} disabled={busy}>
            {ranks ? rankButtonLabel(ranks.examTitle) : '考试排名'}
          </button>
          {ranks ? (
            <button type="button" className="button hr-button--small" onClick={() => setRanks(null)}>
              清除名次
            </button>
          ) : null}
          <button type="button" className="button hr-button--small" onClick={exportPng} disabled={busy}>
            导出 PNG
          </button>
          <button type="button" className="button hr-button--small" onClick={() => void exportPdf()} disabled={busy}>
            A4 打印版
          </button>
        </div>

        {selectedStudent && !selectedLocked && seatOf(plan, selectedStudent.id) ? (
          <div className="hr-selection">
            已选择 {selectedStudent.name}
            <button type="button" className="hr-link" onClick={() => { updatePlan(unseatStudent(plan, selectedStudent.id)); setSelected(null); }}>
              将所选学生移出座位
            </button>
          </div>
        ) : null}

        {ranks ? (
          <p className="hr-muted hr-rank-source">
            名次来源：{ranks.examTitle} · {ranks.classLabel} · {ranks.metricLabel}（仅按姓名匹配，匹配不到则不显示）
          </p>
        ) : null}

        <div ref={classroom} className={`hr-classroom${exporting ? ' hr-classroom--export' : ''}`} data-testid="classroom">
          <div className="hr-classroom__title">
            <strong>
              {room.grade}
              {room.className}｜{plan.name}
            </strong>
            <span>
              {room.schoolYear}
              {room.semester}
            </span>
          </div>
          {!plan.flipped ? <div className="hr-podium">讲台</div> : null}
          <div className="hr-grid" role="grid" aria-label="座位表">
            {rowOrder.map((r) => (
              <div key={r} className="hr-grid__row" role="row">
                <span className="hr-grid__rownum">{r + 1}</span>
                {colOrder.map((c, i) => {
                  const key = seatKey(r, c);
                  const prev = colOrder[i - 1];
                  const gap = prev !== undefined && aisles.has(Math.max(prev, c));
                  const disabled = plan.disabledSeatKeys.includes(key);
                  const occupantId = plan.seats[key];
                  const occupant = occupantId ? byId.get(occupantId) : undefined;
                  const isLocked = occupantId ? locked.has(occupantId) : false;
                  const classes = ['hr-seat'];
                  if (disabled) classes.push('hr-seat--fixed');
                  else if (occupant) classes.push(occupant.gender === 'female' ? 'hr-seat--female' : occupant.gender === 'male' ? 'hr-seat--male' : 'hr-seat--taken');
                  else classes.push('hr-seat--empty');
                  if (occupantId && occupantId === selected) classes.push('is-selected');
                  if (isLocked) classes.push('is-locked');
                  return (
                    <div key={key} className={`hr-seat-cell${gap ? ' hr-seat-cell--aisle' : ''}`} role="gridcell">
                      <div
                        className={classes.join(' ')}
                        data-seat={key}
                        role="button"
                        tabIndex={0}
                        onClick={() => clickSeat(key)}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter' || e.key === ' ') {
                            e.preventDefault();
                            clickSeat(key);
                          }
                        }}
                      >
                        {disabled ? (
                          <span className="hr-seat__hint">固定空座</span>
                        ) : occupant ? (
                          studentName(occupant)
                        ) : occupantId ? (
                          <span className="hr-seat__hint">未知学生</span>
                        ) : (
                          <span className="hr-seat__hint">{selected && !fixedMode ? '放这里' : '空位'}</span>
                        )}
                      </div>
                      {occupantId && !disabled ? (
                        <div className="hr-seat__tools">
                          <button
                            type="button"
                            className="hr-seat__tool"
                            aria-label={isLocked ? '解锁座位' : '锁定座位'}
                            title={isLocked ? '解锁座位' : '锁定座位'}
                            onClick={() => updatePlan(toggleLock(plan, occupantId))}
                          >
                            {isLocked ? <LockIcon /> : <UnlockIcon />}
                          </button>
                          {selected && selected !== occupantId && !selectedLocked && !isLocked && occupant ? (
                            <button
                              type="button"
                              className="hr-seat__tool"
                              aria-label={`与${occupant.name}交换位置`}
                              title={`与${occupant.name}交换位置`}
                              onClick={() => clickSeat(key)}
                            >
                              <SwapIcon />
                            </button>
                          ) : null}
                        </div>
                      ) : null}
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
          {plan.flipped ? <div className="hr-podium hr-podium--bottom">讲台（教师视角）</div> : null}
        </div>

        <div className="hr-unseated">
          <h3>未入座学生</h3>
          {unseated.length === 0 ? (
            <p className="hr-muted">全部学生已入座</p>
          ) : (
            <>
              <p className="hr-muted">{unseated.length}人 · 点击姓名后，再选择上方标有“放这里”的空座位</p>
              <div className="hr-chips">
                {unseated.map((s) => (
                  <button
                    key={s.id}
                    type="button"
                    className={`hr-student-chip${selected === s.id ? ' is-selected' : ''}`}
                    onClick={() => select(s.id)}
                  >
                    {studentName(s)}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
      </div>

      {dialog === 'rotate' ? <RotateDialog onPick={rotate} onClose={() => setDialog(null)} /> : null}
      {dialog === 'layout' ? (
        <LayoutDialog
          plan={plan}
          onApply={(r, c) => {
            updatePlan(resizeSeatingPlan(plan, r, c));
            setDialog(null);
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog === 'aisles' ? (
        <AislesDialog
          plan={plan}
          onApply={(values) => {
            updatePlan(setAisles(plan, values));
            setDialog(null);
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog === 'pairs' ? (
        <PairsDialog
          plan={plan}
          students={roster}
          onSave={(pairs) => {
            updatePlan(saveForbiddenPairs(plan, pairs));
            setDialog(null);
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog === 'rename' ? (
        <RenameDialog
          name={plan.name}
          onSave={(name) => {
            updatePlan({ ...plan, name, updatedAt: new Date().toISOString() });
            setDialog(null);
            notify('success', '方案名称已更新');
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {rankDialog ? (
        <ExamRankDialog
          room={room}
          current={ranks}
          onApply={(overlay, matched) => {
            setRanks(overlay);
            setRankDialog(false);
            notify('success', `已显示「${overlay.examTitle} · ${overlay.classLabel}」名次（本班匹配 ${matched}/${room.students.length} 人）`);
          }}
          onClear={() => {
            setRanks(null);
            setRankDialog(false);
          }}
          onClose={() => setRankDialog(false)}
        />
      ) : null}
    </section>
  );
}

function LockIcon() {
  return (
    <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
      <rect x="3" y="7" width="10" height="7" rx="1.5" fill="currentColor" />
      <path d="M5 7V5a3 3 0 0 1 6 0v2" fill="none" stroke="currentColor" strokeWidth="1.6" />
    </svg>
  );
}

function UnlockIcon() {
  return (
    <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
      <rect x="3" y="7" width="10" height="7" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.4" />
      <path d="M5 7V5a3 3 0 0 1 5.8-1" fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

function SwapIcon() {
  return (
    <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
      <path d="M3 5h9l-2.5-2.5M13 11H4l2.5 2.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function RotateDialog({ onPick, onClose }: { onPick: (mode: RotateMode) => void; onClose: () => void }) {
  return (
    <Dialog title="选择自动换位方式" onClose={onClose}>
      <p className="hr-muted">固定空座自动排除，锁定学生保持原位；普通空位会和学生一起循环移动。</p>
      <ul className="hr-choice-list">
        {ROTATE_MODES.map((m) => (
          <li key={m.mode}>
            <button type="button" className="hr-choice" onClick={() => onPick(m.mode)}>
              <strong>{m.label}</strong>
              <span>{m.description}</span>
            </button>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

function boundedInput(value: string, lo: number, hi: number): number {
  if (value.trim() === '') return 2;
  const n = Math.round(Number(value));
  if (!Number.isFinite(n)) return lo;
  return Math.min(hi, Math.max(lo, n));
}

function LayoutDialog({ plan, onApply, onClose }: { plan: SeatingPlan; onApply: (r: number, c: number) => void; onClose: () => void }) {
  const [rows, setRows] = useState(String(plan.rows));
  const [columns, setColumns] = useState(String(plan.columns));
  const r = boundedInput(rows, 2, 10);
  const c = boundedInput(columns, 2, 12);
  return (
    <Dialog title="自定义行列" onClose={onClose}>
      <div className="hr-form hr-form--grid">
        <label className="hr-field">
          <span>行数（2–10）</span>
          <input type="number" min={2} max={10} value={rows} onChange={(e) => setRows(e.target.value)} onBlur={() => setRows(String(r))} />
        </label>
        <label className="hr-field">
          <span>列数（2–12）</span>
          <input type="number" min={2} max={12} value={columns} onChange={(e) => setColumns(e.target.value)} onBlur={() => setColumns(String(c))} />
        </label>
      </div>
      <p className="hr-muted">当前容量：{r * c} 个座位</p>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={() => onApply(r, c)}>
          应用布局
        </button>
      </div>
    </Dialog>
  );
}

function AislesDialog({ plan, onApply, onClose }: { plan: SeatingPlan; onApply: (values: number[]) => void; onClose: () => void }) {
  const [values, setValues] = useState<number[]>(plan.aisleAfter.filter((k) => k >= 1 && k < plan.columns));
  const gaps = Array.from({ length: plan.columns - 1 }, (_, i) => i + 1);
  return (
    <Dialog title="设置过道" onClose={onClose}>
      <div className="hr-switches">
        {gaps.map((k) => (
          <label key={k} className="hr-switch">
            <input
              type="checkbox"
              checked={values.includes(k)}
              onChange={(e) => setValues(e.target.checked ? [...values, k] : values.filter((v) => v !== k))}
            />
            <span>
              第{k}列与第{k + 1}列之间
            </span>
          </label>
        ))}
      </div>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={() => onApply([...values].sort((a, b) => a - b))}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

function PairsDialog({
  plan,
  students,
  onSave,
  onClose,
}: {
  plan: SeatingPlan;
  students: HomeroomStudent[];
  onSave: (pairs: string[][]) => void;
  onClose: () => void;
}) {
  const [pairs, setPairs] = useState<string[][]>(plan.rules.forbiddenPairs);
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const name = (id: string | undefined) => students.find((s) => s.id === id)?.name ?? '未知学生';
  return (
    <Dialog title="指定学生不能同桌" onClose={onClose}>
      <div className="hr-form hr-form--grid">
        <label className="hr-field">
          <span>第一名学生</span>
          <select
            value={first}
            onChange={(e) => {
              setFirst(e.target.value);
              if (e.target.value === second) setSecond('');
            }}
          >
            <option value="">请选择</option>
            {students.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
        <label className="hr-field">
          <span>第二名学生</span>
          <select value={second} onChange={(e) => setSecond(e.target.value)}>
            <option value="">请选择</option>
            {students
              .filter((s) => s.id !== first)
              .map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
          </select>
        </label>
      </div>
      <div className="hr-dialog-actions hr-dialog-actions--start">
        <button
          type="button"
          className="button hr-button--small"
          disabled={!first || !second}
          onClick={() => {
            setPairs(addForbiddenPair(pairs, first, second));
            setSecond('');
          }}
        >
          添加
        </button>
      </div>
      {pairs.length === 0 ? <p className="hr-empty">还没有禁同桌的学生。</p> : null}
      <ul className="hr-pair-list">
        {pairs.map((p, i) => (
          <li key={`${p[0]}-${p[1]}-${i}`}>
            <span>
              {name(p[0])} 与 {name(p[1])}
            </span>
            <button type="button" className="hr-link hr-link--danger" onClick={() => setPairs(pairs.filter((_, j) => j !== i))}>
              删除
            </button>
          </li>
        ))}
      </ul>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={() => onSave(pairs)}>
          保存规则
        </button>
      </div>
    </Dialog>
  );
}

function RenameDialog({ name, onSave, onClose }: { name: string; onSave: (name: string) => void; onClose: () => void }) {
  const [value, setValue] = useState(name);
  const trimmed = value.trim();
  return (
    <Dialog title="重命名方案" onClose={onClose}>
      <form
        className="hr-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (trimmed) onSave(trimmed);
        }}
      >
        <label className="hr-field">
          <span>方案名称</span>
          <input value={value} maxLength={40} onChange={(e) => setValue(e.target.value.slice(0, 40))} />
        </label>
        <div className="hr-dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="button button--primary" disabled={!trimmed}>
            保存
          </button>
        </div>
      </form>
    </Dialog>
  );
}
