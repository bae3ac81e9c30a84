// The dialog that picks an exam and a class of the grades area for the ranks on seats.
import { useEffect, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { invoke } from '../../shell/bridge';
import { loadGrades } from '../../documents/grades';
import type { HomeroomClass } from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import { examGroups, matchedCount, preselect, rankOverlay, type ExamGroup, type RankOverlay } from './examRanks';

export { rankButtonLabel, type RankOverlay } from './examRanks';

export function ExamRankDialog({
  room,
  current,
  onApply,
  onClear,
  onClose,
}: {
  room: HomeroomClass;
  current: RankOverlay | null;
  onApply: (overlay: RankOverlay, matched: number) => void;
  onClear: () => void;
  onClose: () => void;
}) {
  const { notify } = useHomeroom();
  const [groups, setGroups] = useState<ExamGroup[] | null>(null);
  const [examId, setExamId] = useState('');
  const [classId, setClassId] = useState('');
  const [failed, setFailed] = useState('');

  useEffect(() => {
    let gone = false;
    loadGrades(invoke).then(
      (doc) => {
        if (gone) return;
        const g = examGroups(doc);
        setGroups(g);
        const pick = preselect(g, room, current);
        if (pick) {
          setExamId(pick.examId);
          setClassId(pick.classId);
        } else {
          notify('info', '成绩模块还没有考试数据，请先导入成绩');
        }
      },
      (e: unknown) => {
        if (!gone) setFailed(e instanceof Error ? e.message.replace(/^[A-Z][A-Z0-9_]*:\s*/, '') : '请重试');
      },
    );
    return () => {
      gone = true;
    };
    // Loaded once per opening of the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const group = groups?.find((g) => g.examId === examId);
  const view = group?.classes.find((c) => c.classId === classId);

  return (
    <Dialog title="选择考试与班级" onClose={onClose}>
      {failed ? <p className="hr-load-error">成绩数据读取失败：{failed}</p> : null}
      {!groups && !failed ? <p className="hr-muted">正在读取成绩数据…</p> : null}
      {groups && groups.length === 0 ? <p className="hr-empty">暂无考试数据。请先在「成绩」模块导入或录入后再试。</p> : null}
      {groups && groups.length > 0 ? (
        <div className="hr-form hr-form--grid">
          <label className="hr-field">
            <span>考试</span>
            <select
              value={examId}
              onChange={(e) => {
                const g = groups.find((x) => x.examId === e.target.value);
                setExamId(e.target.value);
                if (g) setClassId(preselect([g], room, null)!.classId);
              }}
            >
              {groups.map((g) => (
                <option key={g.examId} value={g.examId}>
                  {g.title}
                  {g.examDate ? `（${g.examDate}）` : ''}
                </option>
              ))}
            </select>
          </label>
          <label className="hr-field">
            <span>班级</span>
            <select value={classId} onChange={(e) => setClassId(e.target.value)}>
              {(group?.classes ?? []).map((c) => (
                <option key={c.classId} value={c.classId}>
                  {c.classLabel}
                </option>
              ))}
            </select>
          </label>
        </div>
      ) : null}
      <div className="hr-dialog-actions">
        {current ? (
          <button type="button" className="button" onClick={onClear}>
            关闭名次
          </button>
        ) : null}
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={!view}
          onClick={() => {
            if (!view) return;
            const overlay = rankOverlay(view);
            onApply(overlay, matchedCount(overlay, room));
          }}
        >
          显示名次
        </button>
      </div>
    </Dialog>
  );
}
