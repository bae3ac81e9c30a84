// The import dialog: a new exam, or further classes of an existing one, from one or more
// score sheets. Each sheet is read by the back end, detected here, shown for correction and
// stored only once every batch has found its place.
import { useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { invoke, openDialog } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import type { StatusLine } from '../../shell/statusLine';
import { EXAM_KINDS, findExamByTitle, localDateText, type GradesDocument } from '../../documents/grades';
import { detectImportPlan, readTableFile, setColumnRole, type ColumnRole } from '../../documents/gradesImport';
import { applyImport, fileClassLabel, fileNameOf, subjectOfColumn, type ImportedFile, type ImportOutcome, type ImportTarget } from './importFlow';

export type { ImportOutcome, ImportTarget };

const ROLE_OPTIONS: Array<[ColumnRole, string]> = [
  ['ignore', '忽略'],
  ['name', '姓名'],
  ['number', '学号'],
  ['class', '班级'],
  ['score', '成绩/科目'],
  ['total', '总分（自动）'],
  ['note', '备注'],
];

function failure(e: unknown, fallback: string): string {
  const text = errorText(e);
  return text.trim() === '' ? fallback : text;
}

export interface ImportDialogProps {
  target: ImportTarget;
  doc: GradesDocument;
  classSuggestions: readonly string[];
  requireWorkspace: () => boolean;
  setToast: (line: StatusLine) => void;
  onDownloadTemplate: () => void;
  onSave: (outcome: ImportOutcome) => Promise<boolean>;
  onClose: () => void;
}

export function ImportDialog({ target, doc, classSuggestions, requireWorkspace, setToast, onDownloadTemplate, onSave, onClose }: ImportDialogProps) {
  const exam = target.kind === 'more' ? target.exam : null;
  const [title, setTitle] = useState(exam?.title ?? '');
  const [kind, setKind] = useState<string>(exam?.examKind ?? '平时');
  const [date, setDate] = useState(exam?.examDate ?? localDateText());
  const [typedClass, setTypedClass] = useState('');
  const [titleError, setTitleError] = useState('');
  const [files, setFiles] = useState<ImportedFile[] | null>(null);
  const [shown, setShown] = useState(0);
  const [fullScores, setFullScores] = useState<Record<string, string>>(() =>
    Object.fromEntries(Object.entries(exam?.fullScores ?? {}).map(([k, v]) => [k, String(v)])),
  );
  const [reading, setReading] = useState(false);
  const [working, setWorking] = useState(false);

  const checkTitle = (): boolean => {
    if (target.kind !== 'new') return true;
    const t = title.trim();
    if (t === '') {
      setTitleError('请填写考试名称');
      return false;
    }
    if (findExamByTitle(doc, t)) {
      setTitleError('该考试名称已存在，请换一个');
      return false;
    }
    setTitleError('');
    return true;
  };

  const choose = async () => {
    if (!requireWorkspace() || !checkTitle()) return;
    let picked: string | string[] | null;
    try {
      picked = await openDialog({
        multiple: true,
        title: '选择成绩表（可多选，每个班级一份 Excel）',
        filters: [{ name: '成绩表', extensions: ['xlsx', 'xls', 'csv'] }],
      });
    } catch (e) {
      setToast({ kind: 'error', text: failure(e, '无法打开文件选择框') });
      return;
    }
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    if (paths.length === 0) {
      setToast({ kind: 'info', text: '已取消选择文件' });
      return;
    }
    setReading(true);
    try {
      const read: ImportedFile[] = [];
      const scores = { ...fullScores };
      for (const path of paths) {
        const fileName = fileNameOf(path);
        const plan = detectImportPlan(await readTableFile(invoke, path));
        if (plan.columns.length === 0) {
          setToast({ kind: 'error', text: `${fileName}：${plan.messages[0] ?? ''}` });
          continue;
        }
        read.push({ path, fileName, plan, classLabel: fileClassLabel(plan, fileName, typedClass, paths.length) });
        for (const c of plan.columns) if (c.role === 'score' && scores[subjectOfColumn(c)] === undefined) scores[subjectOfColumn(c)] = '100';
      }
      if (read.length === 0) return;
      if (read.length === 1 && typedClass.trim() === '' && read[0]!.classLabel !== null) setTypedClass(read[0]!.classLabel);
      setFullScores(scores);
      setFiles(read);
      setShown(0);
      setToast({ kind: 'success', text: read.length > 1 ? `已识别 ${read.length} 个班级表格，请确认后导入` : '已识别表格，请确认后导入' });
    } catch (e) {
      setToast({ kind: 'error', text: failure(e, '读取 Excel 失败') });
    } finally {
      setReading(false);
    }
  };

  const changeRole = (fileIndex: number, columnIndex: number, role: ColumnRole) => {
    if (!files) return;
    const next = files.map((f, i) => (i === fileIndex ? { ...f, plan: setColumnRole(f.plan, columnIndex, role) } : f));
    const col = next[fileIndex]!.plan.columns[columnIndex];
    if (col && col.role === 'score' && fullScores[subjectOfColumn(col)] === undefined) setFullScores({ ...fullScores, [subjectOfColumn(col)]: '100' });
    setFiles(next);
  };

  const confirmImport = async () => {
    if (!files || !checkTitle()) return;
    if (files.some((f) => !f.plan.columns.some((c) => c.role === 'name'))) {
      setToast({ kind: 'error', text: '请在列映射中指定「姓名」列' });
      return;
    }
    setWorking(true);
    try {
      const outcome = applyImport(doc, target, { title: title.trim(), examKind: kind, examDate: date, typedClass }, files, fullScores, (label) =>
        window.confirm(`班级「${label}」已在本场考试中，是否覆盖该班成绩？`),
      );
      if ('error' in outcome) setToast({ kind: 'error', text: outcome.error });
      else if ('nothing' in outcome) setToast({ kind: 'info', text: '未导入任何班级' });
      else await onSave(outcome);
    } catch (e) {
      setToast({ kind: 'error', text: failure(e, '导入失败') });
    } finally {
      setWorking(false);
    }
  };

  const plan = files?.[shown]?.plan;
  const suggestions = [...new Set([...doc.recentClassLabels, ...classSuggestions])];

  return (
    <Dialog title={target.kind === 'new' ? '新建考试' : '导入其他班级'} onClose={onClose} className="gr-dialog gr-dialog--wide">
      {!files ? (
        <>
          <p className="gr-dialog__intro">
            {target.kind === 'new' ? '考试名称唯一。可同时选择多个班级的 Excel，也可以一张表里含多个班级。' : '考试信息已带入，只需填写班级并选择 Excel。'}
          </p>
          <div className="gr-form">
            <div className="gr-form__row">
              <label className="gr-form__field">
                <span>考试名称</span>
                <input value={title} maxLength={20} placeholder="例：25-26-2初一期末考试" readOnly={exam !== null} onChange={(e) => setTitle(e.target.value)} />
                {titleError ? (
                  <em className="gr-form__error" role="alert">
                    {titleError}
                  </em>
                ) : null}
              </label>
              <label className="gr-form__field">
                <span>考试类型</span>
                <select value={kind} disabled={exam !== null} onChange={(e) => setKind(e.target.value)}>
                  {EXAM_KINDS.map((k) => (
                    <option key={k} value={k}>
                      {k}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <div className="gr-form__row">
              <label className="gr-form__field">
                <span>班级</span>
                <input list="gr-class-suggestions" value={typedClass} placeholder="可空：多选 Excel 时按文件识别班级" onChange={(e) => setTypedClass(e.target.value)} />
                <datalist id="gr-class-suggestions">
                  {suggestions.map((s) => (
                    <option key={s} value={s} />
                  ))}
                </datalist>
              </label>
              <label className="gr-form__field">
                <span>考试日期</span>
                <input type="date" value={date} readOnly={exam !== null} onChange={(e) => setDate(e.target.value)} />
              </label>
            </div>
            <p className="gr-hint">1、表格第一行为列名。2、如果选择多个 Excel，请保持各个表格格式一致。</p>
          </div>
          <div className="gr-dialog__actions">
            <button type="button" className="button" onClick={onClose}>
              取消
            </button>
            <button type="button" className="button" onClick={onDownloadTemplate}>
              下载模板
            </button>
            <button type="button" className="button button--primary" disabled={reading} onClick={() => void choose()}>
              {reading ? '读取中…' : '选择 Excel 并预览（可多选）'}
            </button>
          </div>
        </>
      ) : (
        <>
          <section className="gr-preview">
            <h3 className="gr-preview__title">导入预览</h3>
            <p className="gr-muted">
              {files.length > 1
                ? `已选择 ${files.length} 个表格，将分别导入为班级`
                : `文件：${files.map((f) => f.fileName).join('、')} · ${files[0]!.plan.mode === 'multi' ? '多科' : '单科'}`}
            </p>
            {files.length > 1 ? (
              <div className="gr-preview__files">
                {files.map((f, i) => (
                  <button key={f.path} type="button" className={`gr-preview__file${i === shown ? ' is-active' : ''}`} onClick={() => setShown(i)}>
                    <strong>{f.classLabel ?? f.fileName}</strong>
                    <small>{f.fileName}</small>
                  </button>
                ))}
              </div>
            ) : null}
            {plan && plan.messages.length > 0 ? (
              <ul className="gr-preview__messages">
                {plan.messages.map((m) => (
                  <li key={m}>{m}</li>
                ))}
              </ul>
            ) : null}
            <h4 className="gr-preview__subtitle">列映射</h4>
            <p className="gr-hint">科目满分可改；总分由各科自动相加，无需填写。</p>
            {plan ? (
              <div className="gr-mapping" role="table" aria-label="列映射">
                <div className="gr-mapping__row gr-mapping__row--head" role="row">
                  <span role="columnheader">列</span>
                  <span role="columnheader">含义</span>
                  <span role="columnheader">满分</span>
                  <span role="columnheader">说明</span>
                </div>
                {plan.columns.map((c) => (
                  <div key={c.index} className="gr-mapping__row" role="row">
                    <span role="cell">
                      第 {c.index + 1} 列：{c.header || '（无）'}
                    </span>
                    <span role="cell">
                      <select aria-label={`第 ${c.index + 1} 列的含义`} value={c.role} onChange={(e) => changeRole(shown, c.index, e.target.value as ColumnRole)}>
                        {ROLE_OPTIONS.map(([role, label]) => (
                          <option key={role} value={role}>
                            {label}
                          </option>
                        ))}
                      </select>
                    </span>
                    <span role="cell">
                      {c.role === 'score' ? (
                        <input
                          type="number"
                          min={1}
                          aria-label={`${subjectOfColumn(c)}满分`}
                          value={fullScores[subjectOfColumn(c)] ?? '100'}
                          onChange={(e) => setFullScores({ ...fullScores, [subjectOfColumn(c)]: e.target.value })}
                        />
                      ) : c.role === 'total' ? (
                        '自动'
                      ) : (
                        '—'
                      )}
                    </span>
                    <span role="cell" className="gr-muted">
                      {c.role === 'score' ? `→ ${subjectOfColumn(c)}` : c.role === 'total' ? '各科之和，导入后自动算' : c.role === 'ignore' ? '（等第等非分数列）' : ''}
                    </span>
                  </div>
                ))}
              </div>
            ) : null}
            <h4 className="gr-preview__subtitle">数据预览</h4>
            {plan ? (
              <div className="gr-table-wrap gr-preview__sample">
                <table className="gr-table">
                  <tbody>
                    {plan.sampleRows.map((r, i) => (
                      <tr key={i} className={i === 0 ? 'gr-preview__header-row' : undefined}>
                        {r.map((cell, j) => (
                          <td key={j}>{cell || '—'}</td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            ) : null}
          </section>
          <div className="gr-dialog__actions">
            <button type="button" className="button" onClick={() => setFiles(null)}>
              返回
            </button>
            <button type="button" className="button button--primary" disabled={working} onClick={() => void confirmImport()}>
              {working ? '导入中…' : '确认导入'}
            </button>
          </div>
        </>
      )}
    </Dialog>
  );
}
