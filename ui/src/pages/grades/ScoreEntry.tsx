// Score entry of one class: a working copy of its rows, edited row by row and saved when
// the teacher leaves the screen.
import { useEffect, useMemo, useRef, useState } from 'react';
import { newId, rowTotal, type GradeExam, type GradeRow } from '../../documents/grades';
import { countAnomalousRows, formatNumber, isAnomalousRow, summarise, storedSubjectFullScore, TOTAL } from '../../documents/gradesStats';
import { ConfirmDialog, RankDialog, RenameClassDialog, type ConfirmRequest } from './GradeDialogs';
import { GradeIcon } from './GradeIcon';
import { cellFromInput, subjectPalette } from './gradesUi';

export interface ScoreEntryProps {
  exam: GradeExam;
  classLabel: string;
  saving: boolean;
  onBack: (rows: GradeRow[]) => void;
  onAnalyse: (rows: GradeRow[]) => void;
  onRename: (newLabel: string) => Promise<boolean>;
  onSetRank: (rows: GradeRow[], rank: number | null) => Promise<void>;
}

function copyRows(rows: readonly GradeRow[]): GradeRow[] {
  return rows.map((r) => ({ ...r, bySubject: Object.fromEntries(Object.entries(r.bySubject).map(([k, c]) => [k, { ...c }])) }));
}

function scoreText(row: GradeRow, subject: string): string {
  const cell = row.bySubject[subject];
  return cell && cell.status === 'scored' && typeof cell.score === 'number' ? String(cell.score) : '';
}

export function ScoreEntry({ exam, classLabel, saving, onBack, onAnalyse, onRename, onSetRank }: ScoreEntryProps) {
  const cls = exam.classes.find((c) => c.classLabel === classLabel);
  const [rows, setRows] = useState<GradeRow[]>(() => copyRows(cls?.rows ?? []));
  const [editing, setEditing] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [dialog, setDialog] = useState<'rank' | 'rename' | null>(null);
  const focusName = useRef<string | null>(null);
  const nameInput = useRef<HTMLInputElement>(null);
  const classId = cls?.id;

  // Another exam or class: a fresh copy.
  useEffect(() => {
    setRows(copyRows(cls?.rows ?? []));
    setEditing(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exam.id, classId]);

  useEffect(() => {
    if (editing !== null && focusName.current === editing) {
      nameInput.current?.focus();
      focusName.current = null;
    }
  }, [editing]);

  const subjects = exam.subjects;
  const several = subjects.length > 1;
  const view = useMemo(
    () => ({
      id: `${exam.id}::${classId ?? ''}`,
      examId: exam.id,
      classId: classId ?? '',
      title: exam.title,
      examKind: exam.examKind,
      subjects,
      classLabel,
      examDate: exam.examDate,
      fullScore: exam.fullScore,
      fullScores: exam.fullScores,
      passLineRatio: exam.passLineRatio,
      excellentLineRatio: exam.excellentLineRatio,
      rows,
      createdAt: exam.createdAt,
      updatedAt: exam.updatedAt,
    }),
    [exam, classId, classLabel, subjects, rows],
  );
  const metric = several ? TOTAL : subjects[0] ?? '成绩';
  const average = summarise(view, metric).average;
  const anomalies = countAnomalousRows(rows, subjects);
  const fullOf = (s: string) => exam.fullScores[s] ?? 100;
  const fullSum = subjects.reduce((sum, s) => sum + fullOf(s), 0);

  const update = (rowId: string, change: (row: GradeRow) => GradeRow) => setRows((list) => list.map((r) => (r.id === rowId ? change(r) : r)));
  const setScore = (rowId: string, subject: string, text: string) => {
    const cell = cellFromInput(text);
    if (!cell) return;
    update(rowId, (r) => ({ ...r, bySubject: { ...r.bySubject, [subject]: cell } }));
  };
  const addStudent = () => {
    const id = newId();
    const bySubject: GradeRow['bySubject'] = {};
    for (const s of subjects) bySubject[s] = { status: 'missing' };
    setRows((list) => [...list, { id, studentName: '', studentNumber: '', bySubject, note: '' }]);
    focusName.current = id;
    setEditing(id);
  };

  return (
    <div className="gr-entry">
      <header className="gr-view-head">
        <div>
          <h2 className="gr-view-head__title">
            编辑成绩 · {exam.title} · {classLabel}
          </h2>
          <p className="gr-muted">点行内「编辑」改分数；总分自动相加；空/0 分不计入均分。</p>
        </div>
        <div className="gr-view-head__actions">
          <button type="button" className="button" disabled={saving} onClick={() => onBack(rows)}>
            返回
          </button>
          <button type="button" className="button" onClick={() => setDialog('rename')}>
            修改班级名称
          </button>
          <button type="button" className="button" onClick={addStudent}>
            <GradeIcon group="actions" name="plus" />
            添加学生
          </button>
          <button type="button" className="button" disabled={saving} onClick={() => onAnalyse(rows)}>
            <GradeIcon group="exam" name="class-analysis" />
            查看成绩分析
          </button>
          <button type="button" className="button button--primary" onClick={() => setDialog('rank')}>
            设置排名
          </button>
        </div>
      </header>

      <dl className="gr-figures">
        <div className="gr-figure" title={several ? subjects.map((s) => `${s}${fullOf(s)}`).join(' · ') : undefined}>
          <dt>
            <GradeIcon group="metrics" name="full-score" size={18} />
            满分
          </dt>
          <dd>{several ? `合计 ${fullSum}` : formatNumber(storedSubjectFullScore(exam, subjects[0] ?? '成绩'), 1)}</dd>
        </div>
        <div className="gr-figure">
          <dt>
            <GradeIcon group="metrics" name="recorded-count" size={18} />
            人数
          </dt>
          <dd>{rows.length}</dd>
        </div>
        <div className="gr-figure">
          <dt>
            <GradeIcon group="metrics" name="average-trend" size={18} />
            {several ? '总分均分' : '科目均分'}
          </dt>
          <dd>{formatNumber(average, 1)}</dd>
        </div>
        <div className={`gr-figure${anomalies > 0 ? ' gr-figure--alert' : ''}`}>
          <dt>
            <GradeIcon group="status" name="attention-alert" size={18} />
            异常分数人数
          </dt>
          <dd>{anomalies}</dd>
        </div>
        <div className="gr-figure">
          <dt>
            <GradeIcon group="metrics" name="trophy" size={18} />
            班级排名
          </dt>
          <dd>{cls?.manualRank !== undefined ? `第 ${cls.manualRank} 名` : '未设置'}</dd>
        </div>
      </dl>
      <p className="gr-hint">异常：任一科为空或 0 分（整行红色）；不计入均分与成绩分析。</p>
      {subjects.length === 1 ? (
        <div className="gr-subject-strip">
          <span className="gr-chip" style={{ background: subjectPalette(subjects[0]).chip, color: subjectPalette(subjects[0]).accent }}>
            {subjects[0]}
          </span>
        </div>
      ) : null}

      <div className="gr-table-wrap">
        <table className="gr-table">
          <thead>
            <tr>
              <th>#</th>
              <th>学号</th>
              <th>姓名</th>
              {several ? (
                <>
                  {subjects.map((s) => (
                    <th key={s}>
                      {s}
                      <small>/{fullOf(s)}</small>
                    </th>
                  ))}
                  <th>总分</th>
                </>
              ) : (
                <th>分数</th>
              )}
              <th>备注</th>
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => {
              const isEditing = editing === row.id;
              const anomalous = isAnomalousRow(row, subjects);
              return (
                <tr key={row.id} className={anomalous ? 'is-anomalous' : undefined}>
                  <td>{i + 1}</td>
                  {isEditing ? (
                    <>
                      <td>
                        <input aria-label="学号" value={row.studentNumber} onChange={(e) => update(row.id, (r) => ({ ...r, studentNumber: e.target.value }))} />
                      </td>
                      <td>
                        <input
                          ref={nameInput}
                          aria-label="姓名"
                          value={row.studentName}
                          onChange={(e) => update(row.id, (r) => ({ ...r, studentName: e.target.value }))}
                        />
                      </td>
                      {subjects.map((s) => (
                        <td key={s}>
                          <input
                            aria-label={`${s}分数`}
                            type="number"
                            step={0.5}
                            className="gr-score-input"
                            defaultValue={scoreText(row, s)}
                            onChange={(e) => setScore(row.id, s, e.target.value)}
                          />
                        </td>
                      ))}
                      {several ? <td>{formatNumber(rowTotal(row), 1)}</td> : null}
                      <td>
                        <input aria-label="备注" value={row.note} onChange={(e) => update(row.id, (r) => ({ ...r, note: e.target.value }))} />
                      </td>
                      <td>
                        <button type="button" className="gr-link" onClick={() => setEditing(null)}>
                          完成
                        </button>
                      </td>
                    </>
                  ) : (
                    <>
                      <td>{row.studentNumber || '—'}</td>
                      <td>
                        <strong>{row.studentName || '（未填姓名）'}</strong>
                      </td>
                      {subjects.map((s) => {
                        const cell = row.bySubject[s];
                        return <td key={s}>{formatNumber(cell?.status === 'scored' ? cell.score : null, 1)}</td>;
                      })}
                      {several ? <td>{formatNumber(rowTotal(row), 1)}</td> : null}
                      <td>{row.note || '—'}</td>
                      <td className="gr-table__ops">
                        <button type="button" className="gr-link" onClick={() => setEditing(row.id)}>
                          编辑
                        </button>
                        <button
                          type="button"
                          className="gr-link gr-link--danger"
                          onClick={() =>
                            setConfirm({
                              title: '删除学生',
                              message: '确定删除该学生本场成绩？此操作保存后生效。',
                              confirmText: '确认删除',
                              onConfirm: () => setRows((list) => list.filter((r) => r.id !== row.id)),
                            })
                          }
                        >
                          删除
                        </button>
                      </td>
                    </>
                  )}
                </tr>
              );
            })}
          </tbody>
        </table>
        {rows.length === 0 ? <p className="gr-empty-line">还没有学生，点「添加学生」开始录入。</p> : null}
      </div>

      {confirm ? <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} /> : null}
      {dialog === 'rank' ? (
        <RankDialog
          current={cls?.manualRank}
          saving={saving}
          onClose={() => setDialog(null)}
          onSave={(rank) => {
            void onSetRank(rows, rank).then(() => setDialog(null));
          }}
        />
      ) : null}
      {dialog === 'rename' ? (
        <RenameClassDialog
          current={classLabel}
          onClose={() => setDialog(null)}
          onSave={(label) => {
            void onRename(label).then((ok) => ok && setDialog(null));
          }}
        />
      ) : null}
    </div>
  );
}
