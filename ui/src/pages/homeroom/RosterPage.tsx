// 学生名单: import from a roster file or pasted names, manual entry, masking of
// personal data and deletion with the cascade of the homeroom document.
import { useMemo, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { invoke, openDialog } from '../../shell/bridge';
import { saveExportFile } from '../../shell/exportFile';
import { buildXlsx } from '../../shell/xlsx';
import { removeStudents, studentRoleText, type HomeroomStudent } from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import {
  ROSTER_TEMPLATE_ROWS,
  genderLabel,
  maskContact,
  maskIdNumber,
  mergeImported,
  normalizeStudent,
  parsePastedNames,
  parseRosterRows,
  sortRoster,
  studentFormValid,
  upsertStudent,
  type RosterParse,
} from './roster';

const PAGE_SIZES = [20, 30, 50] as const;

type RosterDialog =
  | { kind: 'preview'; parse: RosterParse }
  | { kind: 'paste' }
  | { kind: 'student'; student: HomeroomStudent | null }
  | null;

function dash(v: unknown): string {
  return typeof v === 'string' && v.trim() !== '' ? v : '—';
}

export default function RosterPage() {
  const { room, busy, updateRoom, runAction, notify } = useHomeroom();
  const [pageSize, setPageSize] = useState<number>(20);
  const [page, setPage] = useState(1);
  const [masked, setMasked] = useState(false);
  const [dialog, setDialog] = useState<RosterDialog>(null);

  const students = useMemo(() => sortRoster(room?.students ?? []), [room]);
  if (!room) return null;

  const pageCount = Math.max(1, Math.ceil(students.length / pageSize));
  const current = Math.min(page, pageCount);
  const shown = students.slice((current - 1) * pageSize, current * pageSize);
  const boys = students.filter((s) => s.gender === 'male').length;
  const girls = students.filter((s) => s.gender === 'female').length;

  const importFile = async () => {
    const chosen = await openDialog({ multiple: false, filters: [{ name: '学生名单', extensions: ['xlsx', 'xls', 'csv'] }] });
    const filePath = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!filePath) return;
    let rows: string[][] = [];
    const ok = await runAction(
      '读取学生名单',
      async () => {
        rows = await invoke<string[][]>('homeroom_import_table', { filePath });
      },
      true,
    );
    if (ok) setDialog({ kind: 'preview', parse: parseRosterRows(rows) });
  };

  const confirmImport = (parse: RosterParse) => {
    const added = mergeImported(room.students, parse.students).added;
    updateRoom((r) => ({ ...r, students: mergeImported(r.students, parse.students).students }));
    setDialog(null);
    const hint = parse.errors.length > 0 ? `，另有${parse.errors.length}条提示` : '';
    notify('success', `成功导入 ${added} 名学生${hint}`);
  };

  const downloadTemplate = () =>
    void runAction('下载 Excel 模板', async () => {
      const bytes = await buildXlsx(ROSTER_TEMPLATE_ROWS, '学生名单模板');
      await saveExportFile('学生名单导入模板.xlsx', [{ name: 'Excel 工作簿', extensions: ['xlsx'] }], bytes);
    });

  const deleteOne = (s: HomeroomStudent) => {
    if (!window.confirm(`删除学生“${s.name}”？该学生会同时从座位、分组、值日和职务中移除。`)) return;
    updateRoom((r) => removeStudents(r, [s.id]));
  };

  const deleteAll = () => {
    if (students.length === 0) return;
    if (!window.confirm(`删除本班全部 ${students.length} 名学生？座位、分组、值日和职务中的相关信息也会一并清除。`)) return;
    updateRoom((r) => removeStudents(r, r.students.map((s) => s.id)));
    setPage(1);
  };

  return (
    <section className="hr-card" aria-label="学生名单">
      <header className="hr-card__head">
        <div>
          <h2>学生名单</h2>
          <p className="hr-muted">
            共 {students.length} 人 · 男生 {boys} · 女生 {girls}
          </p>
        </div>
        <div className="hr-row-actions">
          <button type="button" className="button button--primary hr-button--small" onClick={() => void importFile()} disabled={busy}>
            导入名单
          </button>
          <button type="button" className="button hr-button--small" onClick={() => setDialog({ kind: 'paste' })} disabled={busy}>
            粘贴姓名
          </button>
          <button type="button" className="button hr-button--small" onClick={() => setDialog({ kind: 'student', student: null })} disabled={busy}>
            新增学生
          </button>
          <button type="button" className="button hr-button--small" onClick={downloadTemplate} disabled={busy}>
            下载 Excel 模板
          </button>
          <button type="button" className="button hr-button--small" onClick={() => setMasked(!masked)}>
            {masked ? '显示联系方式与身份证' : '隐藏联系方式与身份证'}
          </button>
          <button type="button" className="button hr-button--small hr-button--danger" onClick={deleteAll} disabled={busy || students.length === 0}>
            删除全部
          </button>
        </div>
      </header>

      {students.length === 0 ? (
        <p className="hr-empty">还没有学生。可以导入名单、粘贴姓名或逐个新增。</p>
      ) : (
        <div className="hr-table-wrap">
          <table className="hr-table">
            <thead>
              <tr>
                <th>姓名</th>
                <th>性别</th>
                <th>学号</th>
                <th>身高</th>
                <th>家长联系方式</th>
                <th>身份证号</th>
                <th>班干部职务</th>
                <th>备注</th>
                <th>操作</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((s) => (
                <tr key={s.id}>
                  <td>{dash(s.name)}</td>
                  <td>{genderLabel(s.gender) || '—'}</td>
                  <td>{dash(s.studentNumber)}</td>
                  <td>{typeof s.height === 'number' ? `${s.height} cm` : '—'}</td>
                  <td>{masked ? maskContact(s.parentContact) : dash(s.parentContact)}</td>
                  <td>{masked ? maskIdNumber(s.idNumber) : dash(s.idNumber)}</td>
                  <td>{dash(studentRoleText(room, s.id) || s.role)}</td>
                  <td>{dash(s.note)}</td>
                  <td className="hr-row-actions">
                    <button type="button" className="hr-link" onClick={() => setDialog({ kind: 'student', student: s })} disabled={busy}>
                      编辑
                    </button>
                    <button type="button" className="hr-link hr-link--danger" onClick={() => deleteOne(s)} disabled={busy}>
                      删除
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <footer className="hr-pager">
            <label>
              每页
              <select
                value={pageSize}
                onChange={(e) => {
                  setPageSize(Number(e.target.value));
                  setPage(1);
                }}
              >
                {PAGE_SIZES.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <span>共 {students.length} 人</span>
            <span>
              第 {current} / {pageCount} 页
            </span>
            <button type="button" className="button hr-button--small" disabled={current <= 1} onClick={() => setPage(current - 1)}>
              上一页
            </button>
            <button type="button" className="button hr-button--small" disabled={current >= pageCount} onClick={() => setPage(current + 1)}>
              下一页
            </button>
          </footer>
        </div>
      )}

      {dialog?.kind === 'preview' ? (
        <ImportPreviewDialog parse={dialog.parse} onConfirm={() => confirmImport(dialog.parse)} onClose={() => setDialog(null)} />
      ) : null}
      {dialog?.kind === 'paste' ? (
        <PasteNamesDialog
          onPreview={(names) =>
            setDialog({ kind: 'preview', parse: { students: names.map((name) => normalizeStudent({ name })), errors: [], skipped: 0 } })
          }
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === 'student' ? (
        <StudentDialog
          student={dialog.student}
          onSave={(s) => {
            updateRoom((r) => ({ ...r, students: upsertStudent(r.students, s) }));
            setDialog(null);
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </section>
  );
}

function ImportPreviewDialog({ parse, onConfirm, onClose }: { parse: RosterParse; onConfirm: () => void; onClose: () => void }) {
  const count = parse.students.length;
  return (
    <Dialog title={`导入预览（全部 ${count} 条）`} onClose={onClose} className="hr-dialog--wide">
      <p className="hr-muted">
        空白或重复已跳过 {parse.skipped} 条{parse.errors.length > 0 ? `，另有${parse.errors.length}条提示` : ''}。确认后写入名单。
      </p>
      <div className="hr-table-wrap hr-table-wrap--scroll">
        <table className="hr-table">
          <thead>
            <tr>
              <th>#</th>
              <th>姓名</th>
              <th>性别</th>
              <th>学号</th>
              <th>身高</th>
              <th>家长联系方式</th>
              <th>身份证号</th>
              <th>班干部职务</th>
              <th>备注</th>
            </tr>
          </thead>
          <tbody>
            {parse.students.map((s, i) => (
              <tr key={s.id}>
                <td>{i + 1}</td>
                <td>{s.name}</td>
                <td>{genderLabel(s.gender)}</td>
                <td>{s.studentNumber}</td>
                <td>{typeof s.height === 'number' ? `${s.height} cm` : ''}</td>
                <td>{s.parentContact ?? ''}</td>
                <td>{s.idNumber ?? ''}</td>
                <td>{s.role ?? ''}</td>
                <td>{s.note}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {parse.errors.length > 0 ? (
        <details className="hr-details">
          <summary>查看导入提示（{parse.errors.length}）</summary>
          <ul>
            {parse.errors.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </details>
      ) : null}
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={onConfirm}>
          确认导入 {count} 条
        </button>
      </div>
    </Dialog>
  );
}

function PasteNamesDialog({ onPreview, onClose }: { onPreview: (names: string[]) => void; onClose: () => void }) {
  const [value, setValue] = useState('');
  const names = parsePastedNames(value);
  return (
    <Dialog title="粘贴学生姓名" onClose={onClose}>
      <textarea
        className="hr-textarea"
        aria-label="学生姓名"
        rows={8}
        value={value}
        placeholder="每行一个姓名，也可用逗号、分号或制表符分隔"
        onChange={(e) => setValue(e.target.value)}
      />
      <p className="hr-muted">已识别 {names.length} 个不重复姓名。</p>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={names.length === 0} onClick={() => onPreview(names)}>
          生成导入预览
        </button>
      </div>
    </Dialog>
  );
}

function StudentDialog({
  student,
  onSave,
  onClose,
}: {
  student: HomeroomStudent | null;
  onSave: (s: HomeroomStudent) => void;
  onClose: () => void;
}) {
  const [form, setForm] = useState({
    name: student?.name ?? '',
    gender: student?.gender === 'male' || student?.gender === 'female' ? student.gender : 'unknown',
    studentNumber: student?.studentNumber ?? '',
    height: typeof student?.height === 'number' ? String(student.height) : '',
    parentContact: student?.parentContact ?? '',
    idNumber: student?.idNumber ?? '',
    role: student?.role ?? '',
    note: student?.note ?? '',
  });
  const set = (key: keyof typeof form) => (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value });
  const valid = studentFormValid(form);
  const save = () => {
    if (!valid) return;
    onSave(
      normalizeStudent({
        ...(student ?? {}),
        name: form.name,
        gender: form.gender,
        studentNumber: form.studentNumber,
        height: form.height.trim() === '' ? undefined : Number(form.height),
        parentContact: form.parentContact,
        idNumber: form.idNumber,
        role: form.role,
        note: form.note,
        tags: student?.tags ?? [],
      }),
    );
  };
  return (
    <Dialog title={student ? '编辑学生' : '新增学生'} onClose={onClose}>
      <form
        className="hr-form hr-form--grid"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label className="hr-field">
          <span>姓名</span>
          <input value={form.name} onChange={set('name')} required />
        </label>
        <label className="hr-field">
          <span>性别</span>
          <select value={form.gender} onChange={set('gender')}>
            <option value="unknown">未填写</option>
            <option value="male">男</option>
            <option value="female">女</option>
          </select>
        </label>
        <label className="hr-field">
          <span>学号</span>
          <input value={form.studentNumber} onChange={set('studentNumber')} />
        </label>
        <label className="hr-field">
          <span>身高（cm）</span>
          <input type="number" min={80} max={250} step={0.1} value={form.height} onChange={set('height')} />
        </label>
        <label className="hr-field">
          <span>家长联系方式</span>
          <input value={form.parentContact} onChange={set('parentContact')} />
        </label>
        <label className="hr-field">
          <span>身份证号</span>
          <input value={form.idNumber} onChange={set('idNumber')} />
        </label>
        <label className="hr-field">
          <span>班干部职务</span>
          <input value={form.role} onChange={set('role')} />
        </label>
        <label className="hr-field">
          <span>备注</span>
          <input value={form.note} onChange={set('note')} />
        </label>
        <div className="hr-dialog-actions hr-form__wide">
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="button button--primary" disabled={!valid}>
            保存
          </button>
        </div>
      </form>
    </Dialog>
  );
}
