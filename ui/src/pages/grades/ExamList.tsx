// The exam list: filters, one card per exam, the expanded exam's class cards.
import { classView, type GradeClass, type GradeExam, type GradesDocument } from '../../documents/grades';
import { defaultMetric, formatNumber, subjectsLabel, summarise } from '../../documents/gradesStats';
import { GradeIcon } from './GradeIcon';
import { ALL_CLASSES, KIND_FILTERS, KIND_STYLES, TIME_FILTERS, dateLabel, examClassLabels, filterExams, subjectPalette, type ExamFilters, type TimeFilter } from './gradesUi';

export interface ExamListProps {
  doc: GradesDocument;
  filters: ExamFilters;
  onFilters: (filters: ExamFilters) => void;
  expandedId: string | null;
  onToggle: (examId: string) => void;
  onNewExam: () => void;
  onStudentAnalysis: () => void;
  onEdit: (exam: GradeExam) => void;
  onImportMore: (exam: GradeExam) => void;
  onDelete: (exam: GradeExam) => void;
  onOpenClass: (exam: GradeExam, cls: GradeClass) => void;
  onAnalyseClass: (exam: GradeExam, cls: GradeClass) => void;
  onDeleteClass: (exam: GradeExam, cls: GradeClass) => void;
}

function classAverage(exam: GradeExam, cls?: GradeClass): number | null {
  const view = classView(exam, cls?.classLabel);
  if (!view) return null;
  return summarise(view, defaultMetric(view)).average;
}

export function ExamList(props: ExamListProps) {
  const { doc, filters, onFilters } = props;
  const shown = filterExams(doc.exams, filters);
  const classLabels = examClassLabels(doc.exams);
  const anyClass = doc.exams.some((e) => e.classes.length > 0);

  return (
    <div className="gr-list">
      <div className="gr-toolbar filterbar">
        <input
          className="gr-search"
          type="search"
          placeholder="搜索考试名称"
          aria-label="搜索考试名称"
          value={filters.search}
          onChange={(e) => onFilters({ ...filters, search: e.target.value })}
        />
        <select aria-label="考试类型筛选" value={filters.kind} onChange={(e) => onFilters({ ...filters, kind: e.target.value })}>
          {KIND_FILTERS.map((k) => (
            <option key={k} value={k}>
              {k}
            </option>
          ))}
        </select>
        <select aria-label="班级筛选" value={filters.classLabel} onChange={(e) => onFilters({ ...filters, classLabel: e.target.value })}>
          <option value={ALL_CLASSES}>全部班级</option>
          {classLabels.map((l) => (
            <option key={l} value={l}>
              {l}
            </option>
          ))}
        </select>
        <select aria-label="时间筛选" value={filters.time} onChange={(e) => onFilters({ ...filters, time: e.target.value as TimeFilter })}>
          {TIME_FILTERS.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
        <span className="gr-toolbar__spacer" />
        <button type="button" className="button" disabled={!anyClass} onClick={props.onStudentAnalysis}>
          <GradeIcon group="exam" name="student-analysis" />
          学生分析
        </button>
        <button type="button" className="button button--primary" onClick={props.onNewExam}>
          <GradeIcon group="actions" name="plus" />
          新建考试
        </button>
      </div>

      {shown.length === 0 ? <p className="gr-empty-line">当前筛选下没有考试。</p> : null}
      <ul className="gr-exams">
        {shown.map((exam) => {
          const style = KIND_STYLES[exam.examKind];
          const palette = subjectPalette(exam.subjects[0]);
          const expanded = props.expandedId === exam.id;
          const avg = classAverage(exam);
          return (
            <li key={exam.id} className={`gr-exam gr-exam--${style.key}${expanded ? ' is-expanded' : ''}`} style={{ ['--gr-accent' as string]: style.accent, ['--gr-soft' as string]: style.soft }}>
              <div
                className="gr-exam__card"
                role="button"
                tabIndex={0}
                aria-expanded={expanded}
                onClick={() => props.onToggle(exam.id)}
                onKeyDown={(e) => {
                  if (e.target !== e.currentTarget) return;
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    props.onToggle(exam.id);
                  }
                }}
              >
                <span className="gr-exam__icon">
                  <GradeIcon group="exam" name={style.icon} size={26} />
                </span>
                <div className="gr-exam__main">
                  <h3 className="gr-exam__title">{exam.title}</h3>
                  <div className="gr-exam__chips">
                    <span className="gr-chip" style={{ background: style.chip, color: style.accent }}>
                      {exam.examKind}
                    </span>
                    <span className="gr-chip" style={{ background: palette.chip, color: palette.accent }}>
                      {subjectsLabel(exam)}
                    </span>
                    <span className="gr-exam__meta">{exam.classes.length} 个班级</span>
                    <span className="gr-exam__meta">{dateLabel(exam.examDate)}</span>
                  </div>
                </div>
                <dl className="gr-exam__figures">
                  <div>
                    <dt>班级数</dt>
                    <dd>{exam.classes.length}</dd>
                  </div>
                  <div>
                    <dt>参考均分</dt>
                    <dd>{formatNumber(avg, 1)}</dd>
                  </div>
                </dl>
                <div className="gr-exam__actions" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
                  <button type="button" className="gr-link" onClick={() => props.onEdit(exam)}>
                    <GradeIcon group="actions" name="edit-pencil" size={16} />
                    编辑
                  </button>
                  <button type="button" className="gr-link" onClick={() => props.onImportMore(exam)}>
                    <GradeIcon group="actions" name="upload-import" size={16} />
                    导入其他班级
                  </button>
                  <button type="button" className="gr-link gr-link--danger" onClick={() => props.onDelete(exam)}>
                    删除
                  </button>
                </div>
              </div>
              {expanded ? (
                <div className="gr-classes">
                  {exam.classes.length === 0 ? <p className="gr-muted">还没有班级，请点「导入其他班级」添加。</p> : null}
                  {exam.classes.map((cls) => {
                    const view = classView(exam, cls.classLabel)!;
                    const summary = summarise(view, defaultMetric(view));
                    return (
                      <article key={cls.id} className="gr-class">
                        <header className="gr-class__head">
                          <h4>{cls.classLabel}</h4>
                          <span className="gr-muted">{cls.rows.length} 人</span>
                          <span className="gr-muted">均分 {formatNumber(summary.average, 1)}</span>
                        </header>
                        <dl className="gr-class__figures">
                          <div>
                            <dt>均分</dt>
                            <dd>{formatNumber(summary.average, 1)}</dd>
                          </div>
                          <div>
                            <dt>实考</dt>
                            <dd>
                              {summary.scoredCount}/{summary.total}
                            </dd>
                          </div>
                        </dl>
                        <div className="gr-class__actions">
                          <button type="button" className="button gr-button--small" onClick={() => props.onOpenClass(exam, cls)}>
                            查看
                          </button>
                          <button type="button" className="button gr-button--small" onClick={() => props.onAnalyseClass(exam, cls)}>
                            成绩分析
                          </button>
                          <button type="button" className="button gr-button--small gr-button--quiet-danger" onClick={() => props.onDeleteClass(exam, cls)}>
                            删除
                          </button>
                        </div>
                      </article>
                    );
                  })}
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
