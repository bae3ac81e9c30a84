// 班务工具: study groups, the weekly duty roster and the class posts, all built from
// the class roster.
import { useEffect, useState, type DragEvent } from 'react';
import { Dialog } from '../../shell/Dialog';
import { saveExportFile } from '../../shell/exportFile';
import { buildXlsx } from '../../shell/xlsx';
import {
  DEFAULT_DUTY_ROLES,
  DUTY_WEEKDAYS,
  addRecentArtifact,
  type DutyPlan,
  type GroupPlan,
  type HomeroomClass,
  type HomeroomStudent,
} from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import { sortRoster } from './roster';
import {
  addGroup,
  addRole,
  addToDuty,
  assignRole,
  assignedStudentIds,
  clearDuty,
  clearGroups,
  createEmptyDutyPlan,
  createEmptyGroupPlan,
  deleteRole,
  dutyCell,
  dutyTableRows,
  editDutyPosts,
  generateDutyPlan,
  generateGroupPlan,
  groupTableRows,
  moveToGroup,
  removeFromDuty,
  removeGroup,
  roleTableRows,
  shownRoles,
} from './classTools';

type Tab = 'groups' | 'duty' | 'roles';
const TABS: { id: Tab; label: string }[] = [
  { id: 'groups', label: '学生分组' },
  { id: 'duty', label: '值日安排' },
  { id: 'roles', label: '职务管理' },
];

const EXCEL = [{ name: 'Excel 工作簿', extensions: ['xlsx'] }];

function dragStudent(e: DragEvent, id: string) {
  e.dataTransfer.setData('text/student-id', id);
  e.dataTransfer.setData('text/plain', id);
  e.dataTransfer.effectAllowed = 'move';
}

function droppedStudent(e: DragEvent): string {
  return e.dataTransfer.getData('text/student-id') || e.dataTransfer.getData('text/plain');
}

const allowDrop = (e: DragEvent) => e.preventDefault();

export default function ToolsPage() {
  const { room } = useHomeroom();
  const [tab, setTab] = useState<Tab>('duty');
  if (!room) return null;
  if (room.students.length === 0) {
    return (
      <div className="hr-empty-card">
        <h2>请先导入学生名单</h2>
        <p>班务工具不会生成虚构姓名，所有结果都来自当前班级名单。</p>
      </div>
    );
  }
  return (
    <section className="hr-tools" aria-label="班务工具">
      <div className="hr-tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className={`hr-tab${tab === t.id ? ' is-current' : ''}`} onClick={() => setTab(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      {tab === 'groups' ? <GroupsTab room={room} /> : null}
      {tab === 'duty' ? <DutyTab room={room} /> : null}
      {tab === 'roles' ? <RolesTab room={room} /> : null}
    </section>
  );
}

function StudentChip({
  student,
  selected,
  marked,
  onClick,
}: {
  student: HomeroomStudent;
  selected: boolean;
  marked?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      draggable
      onDragStart={(e) => dragStudent(e, student.id)}
      className={`hr-student-chip${selected ? ' is-selected' : ''}${marked ? ' is-marked' : ''}`}
      aria-pressed={selected}
      onClick={onClick}
    >
      {student.name}
    </button>
  );
}

// Saves one table of the class as an Excel workbook named after the class and the sheet.
function ExcelExportButton({ room, action, sheet, rows }: { room: HomeroomClass; action: string; sheet: string; rows: () => string[][] }) {
  const { runAction, busy } = useHomeroom();
  return (
    <button
      type="button"
      className="button hr-button--small"
      disabled={busy}
      onClick={() =>
        void runAction(action, async () => {
          const bytes = await buildXlsx(rows(), sheet);
          await saveExportFile(`${room.grade}${room.className}_${sheet}.xlsx`, EXCEL, bytes);
        })
      }
    >
      导出 Excel
    </button>
  );
}

function ClearButton({ label, message, onClear }: { label: string; message: string; onClear: () => void }) {
  const { notify } = useHomeroom();
  return (
    <button
      type="button"
      className="button hr-button--small"
      onClick={() => {
        onClear();
        notify('success', message);
      }}
    >
      {label}
    </button>
  );
}

function GroupsTab({ room }: { room: HomeroomClass }) {
  const { updateRoom, setState, notify, busy } = useHomeroom();
  const [size, setSize] = useState(6);
  const [randomize, setRandomize] = useState(true);
  const [balanced, setBalanced] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const plan = room.groupPlans.find((g) => g.id === room.activeGroupPlanId) ?? room.groupPlans[0];

  useEffect(() => {
    if (room.groupPlans.length > 0) return;
    const empty = createEmptyGroupPlan(room.students.length, size);
    updateRoom((r) => (r.groupPlans.length > 0 ? r : { ...r, groupPlans: [...r.groupPlans, empty], activeGroupPlanId: empty.id }));
    // Only when the tab opens on a class without group plans.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room.id, room.groupPlans.length]);

  if (!plan) return null;
  const roster = sortRoster(room.students);
  const byId = new Map(room.students.map((s) => [s.id, s]));
  const grouped = new Set(plan.groups.flatMap((g) => g.memberIds ?? []));
  const pool = roster.filter((s) => !grouped.has(s.id));
  const update = (next: GroupPlan) => updateRoom((r) => ({ ...r, groupPlans: r.groupPlans.map((g) => (g.id === next.id ? next : g)) }));
  const moveSelected = (groupId: string | null, id = selected) => {
    if (!id) return;
    update(moveToGroup(plan, id, groupId));
    setSelected(null);
  };

  const generate = () => {
    const next = generateGroupPlan(room, size, balanced, randomize);
    updateRoom((r) => ({ ...r, groupPlans: [...r.groupPlans, next], activeGroupPlanId: next.id }));
    setState((d) =>
      addRecentArtifact(d, { classId: room.id, kind: 'groups', title: '学习小组', detail: `${next.groups.length}组 · ${room.students.length}人` }),
    );
    notify('success', '学生分组已生成，可继续拖动或点击卡片调整');
  };

  return (
    <div className="hr-card">
      <div className="hr-toolbar">
        <label className="hr-field hr-field--inline">
          <span>每组人数</span>
          <select value={size} onChange={(e) => setSize(Number(e.target.value))}>
            {[4, 5, 6, 7, 8].map((n) => (
              <option key={n} value={n}>
                {n} 人
              </option>
            ))}
          </select>
        </label>
        <label className="hr-switch">
          <input type="checkbox" checked={randomize} onChange={(e) => setRandomize(e.target.checked)} />
          <span>随机分组</span>
        </label>
        <label className="hr-switch">
          <input type="checkbox" checked={balanced} onChange={(e) => setBalanced(e.target.checked)} />
          <span>男女尽量均衡</span>
        </label>
        <button type="button" className="button button--primary hr-button--small" onClick={generate} disabled={busy}>
          一键生成
        </button>
        <button type="button" className="button hr-button--small" onClick={() => update(addGroup(plan))}>
          添加小组
        </button>
        <ClearButton label="清空分组" onClear={() => update(clearGroups(plan))} message="分组已清空，所有学生已回到未分组名单" />
        <ExcelExportButton room={room} action="导出分组表" sheet="学生分组表" rows={() => groupTableRows(room, plan)} />
      </div>
      <p className="hr-muted">共{plan.groups.length}组；拖动学生卡片，或先点学生再点目标小组</p>
      <div
        className="hr-pool"
        onDragOver={allowDrop}
        onDrop={(e) => {
          e.preventDefault();
          moveSelected(null, droppedStudent(e));
        }}
        onClick={(e) => {
          if (e.target === e.currentTarget) moveSelected(null);
        }}
      >
        <h3>未分组学生（{pool.length}）</h3>
        <div className="hr-chips">
          {pool.map((s) => (
            <StudentChip key={s.id} student={s} selected={selected === s.id} onClick={() => setSelected(selected === s.id ? null : s.id)} />
          ))}
        </div>
      </div>
      <div className="hr-groups">
        {plan.groups.map((g) => (
          <div
            key={g.id}
            className={`hr-group${selected ? ' is-target' : ''}`}
            onDragOver={allowDrop}
            onDrop={(e) => {
              e.preventDefault();
              moveSelected(g.id, droppedStudent(e));
            }}
            onClick={(e) => {
              if (e.target === e.currentTarget || (e.target as HTMLElement).classList.contains('hr-group__head')) moveSelected(g.id);
            }}
          >
            <div className="hr-group__head">
              <strong>{g.name}</strong>
              <span className="hr-muted">{(g.memberIds ?? []).length}人</span>
              <button
                type="button"
                className="hr-link hr-link--danger"
                aria-label={`删除${g.name}`}
                disabled={plan.groups.length <= 1}
                onClick={() => update(removeGroup(plan, g.id))}
              >
                删除
              </button>
            </div>
            <div className="hr-chips">
              {(g.memberIds ?? []).map((id) => {
                const s = byId.get(id);
                return s ? (
                  <StudentChip key={id} student={s} selected={selected === id} onClick={() => setSelected(selected === id ? null : id)} />
                ) : null;
              })}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

function DutyTab({ room }: { room: HomeroomClass }) {
  const { updateRoom, setState, notify, busy } = useHomeroom();
  const [selected, setSelected] = useState<string | null>(null);
  const [postsOpen, setPostsOpen] = useState(false);
  const plan = room.dutyPlans.find((d) => d.id === room.activeDutyPlanId) ?? room.dutyPlans[0];

  useEffect(() => {
    if (room.dutyPlans.length > 0) return;
    const empty = createEmptyDutyPlan();
    updateRoom((r) => (r.dutyPlans.length > 0 ? r : { ...r, dutyPlans: [...r.dutyPlans, empty], activeDutyPlanId: empty.id }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room.id, room.dutyPlans.length]);

  if (!plan) return null;
  const roster = sortRoster(room.students);
  const names = new Map(room.students.map((s) => [s.id, s.name]));
  const assigned = assignedStudentIds(plan);
  const update = (next: DutyPlan) => updateRoom((r) => ({ ...r, dutyPlans: r.dutyPlans.map((d) => (d.id === next.id ? next : d)) }));
  const place = (weekday: string, post: string, id: string | null) => {
    if (!id) return;
    update(addToDuty(plan, weekday, post, id));
    setSelected(null);
  };

  const generate = () => {
    const next = generateDutyPlan(room, DEFAULT_DUTY_ROLES.length, DEFAULT_DUTY_ROLES, false, false);
    updateRoom((r) => ({ ...r, dutyPlans: [...r.dutyPlans, next], activeDutyPlanId: next.id }));
    setState((d) =>
      addRecentArtifact(d, { classId: room.id, kind: 'duty', title: '一周值日表', detail: `${next.peoplePerDay}个岗位 · 周一至周五` }),
    );
    notify('success', '值日表已生成，可从左侧拖入学生，每格可多名');
  };

  const print = () => {
    document.documentElement.classList.add('hr-printing-duty');
    const done = () => {
      document.documentElement.classList.remove('hr-printing-duty');
      window.removeEventListener('afterprint', done);
    };
    window.addEventListener('afterprint', done);
    window.print();
    window.setTimeout(done, 1000);
  };

  return (
    <div className="hr-duty">
      <aside className="hr-card hr-duty__roster">
        <h3>学生名单（{roster.length}）</h3>
        <p className="hr-muted">拖到右侧格子；每格可多名学生</p>
        <div className="hr-chips">
          {roster.map((s) => (
            <StudentChip
              key={s.id}
              student={s}
              selected={selected === s.id}
              marked={assigned.has(s.id)}
              onClick={() => setSelected(selected === s.id ? null : s.id)}
            />
          ))}
        </div>
      </aside>
      <div className="hr-card hr-duty__main">
        <div className="hr-toolbar">
          <button type="button" className="button button--primary hr-button--small" onClick={generate} disabled={busy}>
            一键生成
          </button>
          <button type="button" className="button hr-button--small" onClick={() => setPostsOpen(true)}>
            编辑岗位
          </button>
          <ClearButton label="清空表" onClear={() => update(clearDuty(plan))} message="值日表已清空，可重新安排学生" />
          <button type="button" className="button hr-button--small" onClick={print}>
            打印
          </button>
          <ExcelExportButton room={room} action="导出值日表" sheet="值日安排表" rows={() => dutyTableRows(room, plan)} />
        </div>
        <div className="hr-duty-print">
          <table className="hr-table hr-duty-table">
            <thead>
              <tr>
                <th>岗位</th>
                {DUTY_WEEKDAYS.map((w) => (
                  <th key={w}>{w}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {plan.roles.map((post) => (
                <tr key={post}>
                  <th scope="row">{post}</th>
                  {DUTY_WEEKDAYS.map((w) => (
                    <td
                      key={w}
                      className={`hr-duty-cell${selected ? ' is-target' : ''}`}
                      data-cell={`${w}-${post}`}
                      onDragOver={allowDrop}
                      onDrop={(e) => {
                        e.preventDefault();
                        place(w, post, droppedStudent(e));
                      }}
                      onClick={(e) => {
                        if ((e.target as HTMLElement).closest('button')) return;
                        place(w, post, selected);
                      }}
                    >
                      {dutyCell(plan, w, post).map((id) =>
                        names.has(id) ? (
                          <span key={id} className="hr-duty-name">
                            {names.get(id)}
                            <button type="button" className="hr-duty-name__remove" aria-label={`移除${names.get(id)}`} onClick={() => update(removeFromDuty(plan, w, post, id))}>
                              ×
                            </button>
                          </span>
                        ) : null,
                      )}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
      {postsOpen ? (
        <PostsDialog
          posts={plan.roles}
          onSave={(text) => {
            const next = editDutyPosts(plan, text);
            if (!next) return;
            update(next);
            setPostsOpen(false);
            notify('success', '值日岗位已更新');
          }}
          onClose={() => setPostsOpen(false)}
        />
      ) : null}
    </div>
  );
}

function PostsDialog({ posts, onSave, onClose }: { posts: string[]; onSave: (text: string) => void; onClose: () => void }) {
  const [text, setText] = useState(posts.join('\n'));
  return (
    <Dialog title="编辑岗位" onClose={onClose}>
      <p className="hr-muted">岗位每行一个；值日表固定为周一至周五。</p>
      <textarea className="hr-textarea" aria-label="岗位" rows={8} value={text} onChange={(e) => setText(e.target.value)} />
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={() => onSave(text)}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

function RolesTab({ room }: { room: HomeroomClass }) {
  const { updateRoom, notify } = useHomeroom();
  const [newRole, setNewRole] = useState('');
  const [choosing, setChoosing] = useState<string | null>(null);
  const roster = sortRoster(room.students);
  const names = new Map(room.students.map((s) => [s.id, s.name]));

  const add = () => {
    const result = addRole(room, newRole);
    if (result === null) return;
    if (typeof result === 'string') {
      notify('info', result);
      return;
    }
    updateRoom(() => result);
    setNewRole('');
  };

  return (
    <div className="hr-card">
      <div className="hr-card__head">
        <p className="hr-muted">班干部与课代表统一为职务列表。每个职务都可以指定多名学生，分配后同步到学生名单。</p>
        <ExcelExportButton room={room} action="导出班干部表" sheet="班干部表" rows={() => roleTableRows(room)} />
      </div>
      <div className="hr-toolbar">
        <input
          className="hr-picker__search"
          placeholder="例如：图书管理员、电教管理员"
          aria-label="新职务"
          value={newRole}
          onChange={(e) => setNewRole(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') add();
          }}
        />
        <button type="button" className="button hr-button--small" onClick={add}>
          添加职务
        </button>
      </div>
      <ul className="hr-roles">
        {shownRoles(room).map((role) => {
          const holders = room.cadres[role] ?? [];
          return (
            <li key={role} className="hr-role">
              <div className="hr-role__head">
                <strong>{role}</strong>
                <span className="hr-muted">可多名</span>
                <button
                  type="button"
                  className="hr-link hr-link--danger"
                  aria-label={`删除职务${role}`}
                  onClick={() => updateRoom((r) => deleteRole(r, role))}
                >
                  删除
                </button>
              </div>
              <div className="hr-chips">
                {holders.map((id) => (
                  <span key={id} className="hr-duty-name">
                    {names.get(id) ?? '未知'}
                    <button
                      type="button"
                      className="hr-duty-name__remove"
                      aria-label={`移除${names.get(id) ?? '未知'}`}
                      onClick={() => updateRoom((r) => assignRole(r, role, holders.filter((x) => x !== id)))}
                    >
                      ×
                    </button>
                  </span>
                ))}
                {choosing === role ? (
                  <select
                    className="hr-select"
                    aria-label={`为${role}添加学生`}
                    autoFocus
                    value=""
                    onChange={(e) => {
                      if (e.target.value) updateRoom((r) => assignRole(r, role, [...holders, e.target.value]));
                      setChoosing(null);
                    }}
                    onBlur={() => setChoosing(null)}
                  >
                    <option value="">选择学生</option>
                    {roster
                      .filter((s) => !holders.includes(s.id))
                      .map((s) => (
                        <option key={s.id} value={s.id}>
                          {s.name}
                        </option>
                      ))}
                  </select>
                ) : (
                  <button type="button" className="hr-link" onClick={() => setChoosing(role)}>
                    {holders.length > 0 ? '继续添加' : '添加学生'}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
