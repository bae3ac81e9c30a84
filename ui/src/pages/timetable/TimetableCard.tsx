// "本周课表": the teacher's week (or the homeroom class's), with the editor and, in the
// personal view, the work-record entry points handed in by the page.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { activeClass, HOMEROOM_CHANGED_EVENT, HOMEROOM_SETTING_KEY, normalizeHomeroomDocument } from '../../documents/homeroom';
import {
  columnOfDate,
  defaultSchedule,
  fromClassSchedule,
  readSchoolWeek,
  schoolWeekRecord,
  weekLabel,
  type ScheduleModel,
} from '../../documents/timetable';
import { TimetableStore, WEEK_NUMBER_KEY } from '../../documents/timetableStore';
import { invoke } from '../../shell/bridge';
import { usePreferences } from '../../shell/PreferencesContext';
import { useShell } from '../../shell/ShellContext';
import { readLocal, writeLocal } from '../../shell/storage';
import { TimetableEditor } from './TimetableEditor';
import { TimetableTable } from './TimetableTable';
import './timetable.css';

export const timetableStore = new TimetableStore({ invoke, readLocal });

export const PLATFORM_CHANGED_EVENT = 'quorvane:platform-data-changed';

// The current school week number; a new week first seen is recorded.
export function currentSchoolWeek(today = new Date()): number {
  const { weekNumber, write } = readSchoolWeek(readLocal(WEEK_NUMBER_KEY), today);
  if (write) writeLocal(WEEK_NUMBER_KEY, JSON.stringify(write));
  return weekNumber;
}

export function recordSchoolWeek(typed: string, current: number, today = new Date()): number {
  const n = Number(typed);
  const value = typed.trim() === '' || !Number.isFinite(n) || n === 0 ? current : n;
  const record = schoolWeekRecord(value, today);
  writeLocal(WEEK_NUMBER_KEY, JSON.stringify(record));
  return record.weekNumber;
}

interface ClassView {
  label: string;
  model: ScheduleModel;
}

export interface TimetableCardProps {
  now: Date;
  // Told about every timetable the card loads or saves.
  onSchedule?: (model: ScheduleModel) => void;
  // Work tags of one cell in the personal view.
  cellExtras?: (model: ScheduleModel, column: number, periodIndex: number) => ReactNode;
  // The work summary under the personal table.
  footer?: (model: ScheduleModel) => ReactNode;
  onRecord?: (model: ScheduleModel) => void;
}

export function TimetableCard({ now, onSchedule, cellExtras, footer, onRecord }: TimetableCardProps) {
  const { workspace } = useShell();
  const { preferences } = usePreferences();
  const [model, setModel] = useState<ScheduleModel>(defaultSchedule);
  const [week, setWeek] = useState(() => currentSchoolWeek());
  const [editing, setEditing] = useState(false);
  const [classView, setClassView] = useState<ClassView | null>(null);
  const [showClass, setShowClass] = useState(false);
  const onScheduleRef = useRef(onSchedule);
  onScheduleRef.current = onSchedule;
  const workspaceId = workspace?.id ?? null;
  const workspaceRef = useRef(workspaceId);
  workspaceRef.current = workspaceId;

  const take = useCallback((m: ScheduleModel) => {
    setModel(m);
    onScheduleRef.current?.(m);
  }, []);

  // The timetable follows the workspace; a load for a workspace no longer open is dropped.
  const load = useCallback(() => {
    const forWorkspace = workspaceRef.current;
    if (!forWorkspace) return;
    void timetableStore.load().then((m) => {
      if (workspaceRef.current === forWorkspace) take(m);
    });
  }, [take]);

  const loadClass = useCallback(() => {
    const forWorkspace = workspaceRef.current;
    if (!forWorkspace) {
      setClassView(null);
      return;
    }
    invoke<{ value: unknown } | null>('setting_get', { key: HOMEROOM_SETTING_KEY })
      .then((stored) => {
        if (workspaceRef.current !== forWorkspace) return;
        const doc = normalizeHomeroomDocument(stored ? stored.value : null);
        const cls = activeClass(doc);
        if (!cls) return setClassView(null);
        const label = `${cls.grade}${cls.className}`.trim() || '本班';
        setClassView({ label, model: fromClassSchedule(cls.classSchedule) });
      })
      .catch(() => {
        if (workspaceRef.current === forWorkspace) setClassView(null);
      });
  }, []);

  useEffect(() => {
    if (workspaceId) {
      load();
      loadClass();
    } else {
      setClassView(null);
    }
  }, [workspaceId, load, loadClass]);

  useEffect(() => {
    const onPlatform = () => {
      load();
      loadClass();
    };
    window.addEventListener(PLATFORM_CHANGED_EVENT, onPlatform);
    window.addEventListener(HOMEROOM_CHANGED_EVENT, loadClass);
    return () => {
      window.removeEventListener(PLATFORM_CHANGED_EVENT, onPlatform);
      window.removeEventListener(HOMEROOM_CHANGED_EVENT, loadClass);
    };
  }, [load, loadClass]);

  const classOffered = preferences.homeroomEnabled && classView !== null;
  const inClassView = classOffered && showClass;
  const shown = inClassView ? classView.model : model;
  const todayColumn = useMemo(() => columnOfDate(shown, now), [shown, now]);

  const save = async (draft: ScheduleModel, typedWeek: string) => {
    const saved = await timetableStore.save(draft);
    setWeek(recordSchoolWeek(typedWeek, currentSchoolWeek()));
    take(saved);
  };

  return (
    <section className="today-card tt-card" aria-label="本周课表">
      <header className="tt-card__head">
        <div>
          <h2 className="today-card__title">{inClassView ? `${classView.label}课表` : '本周课表'}</h2>
          <p className="tt-card__week">{weekLabel(now, week)}</p>
        </div>
        <div className="tt-card__actions">
          {classOffered ? (
            <button
              type="button"
              className="tt-link"
              title={inClassView ? undefined : `查看${classView.label}课表`}
              onClick={() => setShowClass((v) => !v)}
            >
              {inClassView ? '切回个人课表' : '查看班级课表'}
            </button>
          ) : null}
          {!inClassView ? (
            <>
              <button type="button" className="tt-link" onClick={() => setEditing(true)}>
                编辑
              </button>
              {onRecord ? (
                <button type="button" className="tt-link" onClick={() => onRecord(model)}>
                  记录
                </button>
              ) : null}
            </>
          ) : null}
        </div>
      </header>
      <div className="tt-card__scroll">
        <TimetableTable
          model={shown}
          todayColumn={todayColumn}
          cellExtras={!inClassView && cellExtras ? (c, p) => cellExtras(model, c, p) : undefined}
        />
      </div>
      {!inClassView && footer ? footer(model) : null}
      {editing ? (
        <TimetableEditor initial={model} weekNumber={week} save={save} onClose={() => setEditing(false)} />
      ) : null}
    </section>
  );
}
