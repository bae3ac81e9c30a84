// The grades workspace: a module of its own, loaded on the first visit. It loads the
// grade book, lists the exams and offers the score entry of one class; every change saves
// the whole document.
import { useCallback, useEffect, useRef, useState } from 'react';
import { SectionFrame } from '../../shell/SectionFrame';
import { useShell } from '../../shell/ShellContext';
import { invoke, listen, stopLater } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import {
  allClassViews,
  classView as examClassView,
  deleteClass,
  deleteExam,
  loadGrades,
  putClassRows,
  renameClass,
  saveGrades,
  setManualRank,
  updateExamMeta,
  upsertExam,
  withRecomputedTotal,
  type GradeClass,
  type GradeExam,
  type GradeRow,
  type GradesDocument,
} from '../../documents/grades';
import { homeroomStore, openClasses } from '../../documents/homeroom';
import { ConfirmDialog, EditExamDialog, type ConfirmRequest } from './GradeDialogs';
import { ExamList } from './ExamList';
import { GradeIcon } from './GradeIcon';
import { ImportDialog, type ImportTarget } from './ImportDialog';
import { ScoreEntry } from './ScoreEntry';
import { ClassAnalysis } from './ClassAnalysis';
import { StudentAnalysis } from './StudentAnalysis';
import { boardFileName, boardRows, chooseCurrentExam, INITIAL_SELECTION, resolveSelection, type StudentSelection } from './analysis';
import type { Metric, StudentBoardRow } from '../../documents/gradesStats';
import { buildXlsx } from '../../shell/xlsx';
import { saveExportFile } from '../../shell/exportFile';
import { TEMPLATE_FILE_NAME, TEMPLATE_SHEET, templateRows } from '../../documents/gradesImport';
import { INITIAL_FILTERS, type ExamFilters } from './gradesUi';
import './grades.css';

type View = 'list' | 'entry' | 'class' | 'student';

export interface HomeroomClassOption {
  id: string;
  label: string;
}

function failure(e: unknown, fallback: string): string {
  const text = errorText(e);
  return text.trim() === '' ? fallback : text;
}

export default function GradesPage() {
  const { workspace, requireWorkspace, setToast } = useShell();
  const [doc, setDoc] = useState<GradesDocument | null>(null);
  const [homeroomClasses, setHomeroomClasses] = useState<HomeroomClassOption[]>([]);
  const [importing, setImporting] = useState<ImportTarget | null>(null);
  const [view, setView] = useState<View>('list');
  const [examId, setExamId] = useState<string | null>(null);
  const [classLabel, setClassLabel] = useState<string | null>(null);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [filters, setFilters] = useState<ExamFilters>(INITIAL_FILTERS);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [editing, setEditing] = useState<GradeExam | null>(null);
  const [saving, setSaving] = useState(false);
  const [analysisMetric, setAnalysisMetric] = useState<Metric>('成绩');
  const [selection, setSelection] = useState<StudentSelection>(INITIAL_SELECTION);
  const docRef = useRef<GradesDocument | null>(null);
  docRef.current = doc;
  const workspaceId = workspace?.id ?? null;
  const requireRef = useRef(requireWorkspace);
  requireRef.current = requireWorkspace;
  const toastRef = useRef(setToast);
  toastRef.current = setToast;

  const load = useCallback(async () => {
    if (!requireRef.current()) return;
    try {
      const [grades, homeroom] = await Promise.all([loadGrades(invoke), homeroomStore.load()]);
      setDoc(grades);
      setHomeroomClasses(openClasses(homeroom).map((c) => ({ id: c.id, label: `${c.grade}${c.className}` })));
    } catch (e) {
      toastRef.current({ kind: 'error', text: failure(e, '读取成绩数据失败') });
    }
  }, []);

  useEffect(() => {
    if (workspaceId === null) {
      setDoc(null);
      return;
    }
    void load();
  }, [workspaceId, load]);

  useEffect(() => {
    const reload = () => void load();
    window.addEventListener('quorvane:grades-changed', reload);
    window.addEventListener('quorvane:homeroom-changed', reload);
    const stop = stopLater(
      listen<unknown>('mobile-sync-changed', (e) => {
        if (e.payload === 'data') reload();
      }),
    );
    return () => {
      window.removeEventListener('quorvane:grades-changed', reload);
      window.removeEventListener('quorvane:homeroom-changed', reload);
      stop();
    };
  }, [load]);

  // Saves the whole document; the page keeps the document it passed.
  const persist = useCallback(
    async (next: GradesDocument, success?: string): Promise<boolean> => {
      setSaving(true);
      try {
        await saveGrades(invoke, next);
        setDoc(next);
        if (success) setToast({ kind: 'success', text: success });
        return true;
      } catch (e) {
        setToast({ kind: 'error', text: failure(e, '保存失败') });
        return false;
      } finally {
        setSaving(false);
      }
    },
    [setToast],
  );

  const downloadTemplate = async () => {
    try {
      const bytes = await buildXlsx(templateRows(), TEMPLATE_SHEET);
      const written = await saveExportFile(TEMPLATE_FILE_NAME, [{ name: 'Excel 工作簿', extensions: ['xlsx'] }], bytes);
      if (written) setToast({ kind: 'success', text: '模板已保存' });
    } catch (e) {
      setToast({ kind: 'error', text: failure(e, '下载模板失败') });
    }
  };

  const exam = doc && examId ? doc.exams.find((e) => e.id === examId) ?? null : null;

  const backToList = (id: string | null) => {
    setView('list');
    setClassLabel(null);
    if (id) setExpandedId(id);
  };

  const askDeleteExam = (target: GradeExam) =>
    setConfirm({
      title: '删除考试',
      message: `是否删除本场考试「${target.title}」的所有信息？\n将清除全部班级成绩，此操作不可恢复。`,
      onConfirm: () => {
        const current = docRef.current;
        if (!current) return;
        void persist(deleteExam(current, target.id), '考试已删除').then((ok) => ok && setExpandedId(null));
      },
    });

  const askDeleteClass = (target: GradeExam, cls: GradeClass) =>
    setConfirm({
      title: '删除班级成绩',
      message: `确定删除班级「${cls.classLabel}」的本场成绩？此操作不可恢复。`,
      onConfirm: () => {
        if (target.classes.length <= 1) {
          setConfirm({
            title: '删除考试',
            message: '这是本场考试最后一个班级。继续将删除整场考试的全部信息，是否继续？',
            onConfirm: () => {
              const current = docRef.current;
              if (!current) return;
              void persist(deleteExam(current, target.id), '考试已删除').then((ok) => ok && setExpandedId(null));
            },
          });
          return;
        }
        const current = docRef.current;
        const stored = current?.exams.find((e) => e.id === target.id);
        if (!current || !stored) return;
        void persist(upsertExam(current, deleteClass(stored, cls.id)), '班级已删除');
      },
    });

  // The entry's copy replaces the class's rows, each with a recomputed total.
  const saveEntryRows = async (rows: GradeRow[]): Promise<GradesDocument | null> => {
    const current = docRef.current;
    const stored = current?.exams.find((e) => e.id === examId);
    if (!current || !stored || classLabel === null) return null;
    try {
      const next = upsertExam(current, putClassRows(stored, classLabel, rows.map(withRecomputedTotal), { replace: true }));
      return (await persist(next)) ? next : null;
    } catch (e) {
      setToast({ kind: 'error', text: failure(e, '保存失败') });
      return null;
    }
  };

  const openClassAnalysis = (target: GradeExam, label: string) => {
    setExamId(target.id);
    setClassLabel(label);
    setAnalysisMetric(target.subjects[0] ?? '成绩');
    setView('class');
  };

  const exportBoard = async (rows: StudentBoardRow[], sel: StudentSelection, views: ReturnType<typeof allClassViews>) => {
    const titleOf = (id: string | null) => views.find((v) => v.examId === id)?.title ?? '';
    try {
      const name = boardFileName({
        classLabel: sel.classLabel,
        subject: sel.subject,
        currentTitle: titleOf(sel.currentExamId),
        baselineTitle: titleOf(sel.baselineExamId),
        tab: sel.tab,
      });
      const bytes = await buildXlsx(boardRows(rows, sel.tab), '学生分析');
      const written = await saveExportFile(name, [{ name: 'Excel 工作簿', extensions: ['xlsx'] }], bytes);
      if (written) setToast({ kind: 'success', text: '表格已导出' });
    } catch (e) {
      setToast({ kind: 'error', text: failure(e, '导出失败') });
    }
  };

  if (workspaceId === null) {
    return (
      <SectionFrame title="成绩">
        <p className="gr-empty-line">请先设置主工作区后再使用成绩模块。</p>
      </SectionFrame>
    );
  }
  if (!doc) {
    return (
      <SectionFrame title="成绩">
        <p className="gr-empty-line">正在读取成绩数据…</p>
      </SectionFrame>
    );
  }

  if (view === 'entry' && exam && classLabel !== null) {
    return (
      <div className="gr-page">
        <ScoreEntry
          exam={exam}
          classLabel={classLabel}
          saving={saving}
          onBack={(rows) => {
            void saveEntryRows(rows).then((next) => next && backToList(exam.id));
          }}
          onAnalyse={(rows) => {
            void saveEntryRows(rows).then((next) => next && openClassAnalysis(exam, classLabel));
          }}
          onRename={async (label) => {
            const current = docRef.current;
            const stored = current?.exams.find((e) => e.id === exam.id);
            const cls = stored?.classes.find((c) => c.classLabel === classLabel);
            if (!current || !stored || !cls) return false;
            try {
              const next = upsertExam(current, renameClass(stored, cls.id, label));
              if (!(await persist(next, '班级名称已更新'))) return false;
              setClassLabel(label.trim());
              return true;
            } catch (e) {
              setToast({ kind: 'error', text: e instanceof Error && e.message ? e.message : '修改班级失败' });
              return false;
            }
          }}
          onSetRank={async (rows, rank) => {
            const saved = await saveEntryRows(rows);
            const stored = saved?.exams.find((e) => e.id === exam.id);
            const cls = stored?.classes.find((c) => c.classLabel === classLabel);
            if (!saved || !stored || !cls) return;
            try {
              await persist(upsertExam(saved, setManualRank(stored, cls.id, rank)), rank === null ? '已清除班级排名' : `班级排名已设置为第 ${rank} 名`);
            } catch (e) {
              setToast({ kind: 'error', text: failure(e, '保存失败') });
            }
          }}
        />
      </div>
    );
  }

  if (view === 'class' && exam && classLabel !== null && examClassView(exam, classLabel)) {
    const views = allClassViews(doc.exams);
    return (
      <div className="gr-page">
        <ClassAnalysis
          exam={exam}
          classLabel={classLabel}
          views={views}
          initialMetric={analysisMetric}
          onBack={() => backToList(exam.id)}
          onEdit={() => setView('entry')}
          onStudentAnalysis={(metric) => {
            setSelection(chooseCurrentExam(views, { ...selection, classLabel, subject: metric }, exam.id));
            setView('student');
          }}
          onSaveLines={(passLineRatio, excellentLineRatio) => {
            const current = docRef.current;
            const stored = current?.exams.find((e) => e.id === exam.id);
            if (!current || !stored) return;
            void persist(upsertExam(current, updateExamMeta(stored, { passLineRatio, excellentLineRatio })), '及格/优秀线已保存');
          }}
        />
      </div>
    );
  }

  if (view === 'student') {
    const views = allClassViews(doc.exams);
    const resolved = resolveSelection(views, selection);
    return (
      <div className="gr-page">
        <StudentAnalysis
          doc={doc}
          views={views}
          selection={resolved}
          onSelection={setSelection}
          onBack={() => backToList(null)}
          onExport={(rows) => void exportBoard(rows, resolved, views)}
          onSaveNotes={(notes) => persist({ ...doc, studentNotes: notes }, '备注已保存')}
        />
      </div>
    );
  }

  return (
    <SectionFrame title="成绩">
      <div className="gr-page">
        {doc.exams.length === 0 ? (
          <section className="gr-welcome">
            <span className="gr-welcome__art" aria-hidden="true">
              <GradeIcon group="exam" name="exam-paper-analysis" size={56} />
            </span>
            <h2>这里还没有成绩</h2>
            <p>创建一场考试并导入班级 Excel。同一考试名称下可陆续导入多个班级。</p>
            <div className="gr-welcome__actions">
              <button type="button" className="button" onClick={() => void downloadTemplate()}>
                <GradeIcon group="actions" name="download-export" />
                下载 Excel 模板
              </button>
              <button type="button" className="button button--primary" onClick={() => setImporting({ kind: 'new' })}>
                <GradeIcon group="actions" name="plus" />
                新建考试
              </button>
            </div>
          </section>
        ) : (
          <ExamList
            doc={doc}
            filters={filters}
            onFilters={setFilters}
            expandedId={expandedId}
            onToggle={(id) => setExpandedId((cur) => (cur === id ? null : id))}
            onNewExam={() => setImporting({ kind: 'new' })}
            onEdit={(e) => setEditing(e)}
            onImportMore={(e) => setImporting({ kind: 'more', exam: e })}
            onDelete={askDeleteExam}
            onStudentAnalysis={() => setView('student')}
            onAnalyseClass={(e, cls) => openClassAnalysis(e, cls.classLabel)}
            onOpenClass={(e, cls) => {
              setExamId(e.id);
              setClassLabel(cls.classLabel);
              setView('entry');
            }}
            onDeleteClass={askDeleteClass}
          />
        )}
      </div>
      {confirm ? <ConfirmDialog request={confirm} onClose={() => setConfirm((c) => (c === confirm ? null : c))} /> : null}
      {importing ? (
        <ImportDialog
          target={importing}
          doc={doc}
          classSuggestions={homeroomClasses.map((c) => c.label)}
          requireWorkspace={requireWorkspace}
          setToast={setToast}
          onDownloadTemplate={() => void downloadTemplate()}
          onClose={() => setImporting(null)}
          onSave={async (outcome) => {
            const ok = await persist(outcome.doc, outcome.text);
            if (ok) {
              setImporting(null);
              backToList(outcome.examId);
            }
            return ok;
          }}
        />
      ) : null}
      {editing ? (
        <EditExamDialog
          exam={editing}
          titleTaken={(t) => doc.exams.some((e) => e.id !== editing.id && e.title === t)}
          onClose={() => setEditing(null)}
          onSave={(values) => {
            const current = docRef.current;
            const stored = current?.exams.find((e) => e.id === editing.id);
            if (!current || !stored) return;
            const next = upsertExam(current, updateExamMeta(stored, values));
            void persist(next, '考试信息已保存').then((ok) => ok && setEditing(null));
          }}
        />
      ) : null}
    </SectionFrame>
  );
}
