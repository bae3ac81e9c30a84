// The class dialogs of the class bar: new or edit, and the class manager.
import { useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { SEMESTERS, type HomeroomClass } from '../../documents/homeroom';
import { classFormReady, type ClassForm } from './workspaceOps';

export function defaultClassForm(teacherName: string): ClassForm {
  return { schoolYear: '2026\u20142027学年', semester: '第一学期', grade: '一年级', className: '（1）班', teacherName };
}

export function formOfClass(c: HomeroomClass): ClassForm {
  return { schoolYear: c.schoolYear, semester: c.semester, grade: c.grade, className: c.className, teacherName: c.teacherName };
}

export function ClassFormDialog({
  title,
  initial,
  submitLabel,
  onSubmit,
  onClose,
}: {
  title: string;
  initial: ClassForm;
  submitLabel: string;
  onSubmit: (form: ClassForm) => void;
  onClose: () => void;
}) {
  const [form, setForm] = useState(initial);
  const set = (key: keyof ClassForm) => (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value });
  return (
    <Dialog title={title} onClose={onClose}>
      <form
        className="hr-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (classFormReady(form)) onSubmit(form);
        }}
      >
        <label className="hr-field">
          <span>学年</span>
          <input value={form.schoolYear} onChange={set('schoolYear')} />
        </label>
        <label className="hr-field">
          <span>学期</span>
          <select value={form.semester} onChange={set('semester')}>
            {SEMESTERS.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </label>
        <label className="hr-field">
          <span>年级</span>
          <input value={form.grade} onChange={set('grade')} placeholder="例如：七年级、大二、研一" />
          <small>例如：七年级、大二、研一</small>
        </label>
        <label className="hr-field">
          <span>班级</span>
          <input value={form.className} onChange={set('className')} />
        </label>
        <label className="hr-field">
          <span>班主任姓名</span>
          <input value={form.teacherName} onChange={set('teacherName')} />
        </label>
        <div className="hr-dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="button button--primary" disabled={!classFormReady(form)}>
            {submitLabel}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function ClassManagerDialog({
  classes,
  busy,
  onEdit,
  onArchive,
  onRestore,
  onDelete,
  onCreate,
  onClose,
}: {
  classes: HomeroomClass[];
  busy: boolean;
  onEdit: (c: HomeroomClass) => void;
  onArchive: (c: HomeroomClass) => void;
  onRestore: (c: HomeroomClass) => void;
  onDelete: (c: HomeroomClass) => void;
  onCreate: () => void;
  onClose: () => void;
}) {
  const open = classes.filter((c) => !c.archivedAt);
  const archived = classes.filter((c) => c.archivedAt);
  return (
    <Dialog title="管理班级" onClose={onClose} className="hr-dialog--wide">
      <p className="hr-muted">编辑信息、归档闲置班级；归档优先于直接删除，旧学年建议归档保留。</p>
      <div className="hr-manager__head">
        <h3>在用班级</h3>
        <button type="button" className="button hr-button--small" onClick={onCreate} disabled={busy}>
          新建班级
        </button>
      </div>
      {open.length === 0 ? <p className="hr-empty">暂无在用班级。</p> : null}
      <ul className="hr-manager__list">
        {open.map((c) => (
          <li key={c.id} className="hr-manager__item">
            <div>
              <strong>
                {c.grade}
                {c.className}
              </strong>
              <span className="hr-muted">
                {c.schoolYear}
                {c.semester} · {c.students.length} 名学生 · {c.teacherName}
              </span>
            </div>
            <div className="hr-row-actions">
              <button type="button" className="button hr-button--small" onClick={() => onEdit(c)} disabled={busy}>
                编辑
              </button>
              <button type="button" className="button hr-button--small" onClick={() => onArchive(c)} disabled={busy}>
                归档
              </button>
            </div>
          </li>
        ))}
      </ul>
      <h3>已归档</h3>
      {archived.length === 0 ? <p className="hr-empty">暂无归档班级。</p> : null}
      <ul className="hr-manager__list">
        {archived.map((c) => (
          <li key={c.id} className="hr-manager__item">
            <div>
              <strong>
                {c.grade}
                {c.className}
              </strong>
              <span className="hr-muted">{new Date(c.archivedAt as string).toLocaleString('zh-CN', { hourCycle: 'h23' })}</span>
            </div>
            <div className="hr-row-actions">
              <button type="button" className="button hr-button--small" onClick={() => onRestore(c)} disabled={busy}>
                恢复
              </button>
              <button type="button" className="button hr-button--small hr-button--danger" onClick={() => onDelete(c)} disabled={busy}>
                永久删除
              </button>
            </div>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
