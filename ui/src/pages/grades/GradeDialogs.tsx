// The small dialogs of the grades page: the shared confirmation, the exam editor, the
// class rank and the class name.
import { useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { EXAM_KINDS, type GradeExam } from '../../documents/grades';
import { readFullScoreInput, readRankInput } from './gradesUi';

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmText?: string;
  danger?: boolean;
  onConfirm: () => void;
}

export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose: () => void }) {
  return (
    <Dialog title={request.title} onClose={onClose} className="gr-dialog gr-dialog--narrow">
      <p className="gr-dialog__message">{request.message}</p>
      <div className="gr-dialog__actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          className={`button ${request.danger === false ? 'button--primary' : 'gr-button--danger'}`}
          onClick={() => {
            onClose();
            request.onConfirm();
          }}
        >
          {request.confirmText ?? '确认'}
        </button>
      </div>
    </Dialog>
  );
}

export interface ExamEditValues {
  title: string;
  examKind: string;
  examDate: string;
  fullScores: Record<string, number>;
}

export function EditExamDialog({
  exam,
  titleTaken,
  onSave,
  onClose,
}: {
  exam: GradeExam;
  titleTaken: (title: string) => boolean;
  onSave: (values: ExamEditValues) => void;
  onClose: () => void;
}) {
  const [title, setTitle] = useState(exam.title);
  const [kind, setKind] = useState<string>(exam.examKind);
  const [date, setDate] = useState(exam.examDate);
  const [scores, setScores] = useState<Record<string, string>>(() =>
    Object.fromEntries(Object.entries(exam.fullScores).map(([k, v]) => [k, String(v)])),
  );
  const [error, setError] = useState('');
  const keys = Object.keys(scores);

  const save = () => {
    const t = title.trim();
    if (t === '') return setError('请填写考试名称');
    if (titleTaken(t)) return setError('该考试名称已存在');
    const fullScores: Record<string, number> = {};
    for (const k of keys) fullScores[k] = readFullScoreInput(scores[k] ?? '');
    onSave({ title: t, examKind: kind, examDate: date, fullScores });
  };

  return (
    <Dialog title="编辑考试" onClose={onClose} className="gr-dialog">
      <p className="gr-dialog__intro">可修改名称、类型、日期与各科满分。</p>
      <div className="gr-form">
        <label className="gr-form__field">
          <span>考试名称</span>
          <input value={title} maxLength={20} onChange={(e) => setTitle(e.target.value)} />
          {error ? (
            <em className="gr-form__error" role="alert">
              {error}
            </em>
          ) : null}
        </label>
        <div className="gr-form__row">
          <label className="gr-form__field">
            <span>考试类型</span>
            <select value={kind} onChange={(e) => setKind(e.target.value)}>
              {EXAM_KINDS.map((k) => (
                <option key={k} value={k}>
                  {k}
                </option>
              ))}
            </select>
          </label>
          <label className="gr-form__field">
            <span>考试日期</span>
            <input type="date" value={date} onChange={(e) => setDate(e.target.value)} />
          </label>
        </div>
        <fieldset className="gr-form__group">
          <legend>各科满分</legend>
          {keys.length === 0 ? (
            <p className="gr-muted">暂无学科（导入成绩后可改满分）</p>
          ) : (
            <div className="gr-form__scores">
              {keys.map((k) => (
                <label key={k} className="gr-form__field gr-form__field--small">
                  <span>{k}</span>
                  <input type="number" min={1} value={scores[k]} onChange={(e) => setScores({ ...scores, [k]: e.target.value })} />
                </label>
              ))}
            </div>
          )}
        </fieldset>
      </div>
      <div className="gr-dialog__actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={save}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

export function RankDialog({
  current,
  saving,
  onSave,
  onClose,
}: {
  current: number | undefined;
  saving: boolean;
  onSave: (rank: number | null) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(current === undefined ? '' : String(current));
  const read = readRankInput(text);
  return (
    <Dialog title="设置班级排名" onClose={onClose} className="gr-dialog gr-dialog--narrow">
      <p className="gr-dialog__intro">填写本班在本次考试中的名次；留空保存可清除排名。</p>
      <label className="gr-form__field">
        <span>班级名次</span>
        <input type="number" min={1} step={1} placeholder="例如：3" value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <div className="gr-dialog__actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={!read.ok || saving} onClick={() => read.ok && onSave(read.rank)}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

export function RenameClassDialog({ current, onSave, onClose }: { current: string; onSave: (label: string) => void; onClose: () => void }) {
  const [text, setText] = useState(current);
  return (
    <Dialog title="修改班级名称" onClose={onClose} className="gr-dialog gr-dialog--narrow">
      <label className="gr-form__field">
        <span>新名称</span>
        <input value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <div className="gr-dialog__actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          className="button button--primary"
          onClick={() => {
            const t = text.trim();
            if (t === '' || t === current) return;
            onSave(t);
          }}
        >
          保存
        </button>
      </div>
    </Dialog>
  );
}
