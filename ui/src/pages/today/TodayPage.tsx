// The today section ("workbench-v1"): the hero with the greeting and the day's rhythm;
// the next lesson, this week's to-dos and the meeting notices; and the side panel with
// the timetable, the calendar and the news.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { dateKey } from '../../documents/calendarDates';
import { columnDates, defaultSchedule, type ScheduleModel } from '../../documents/timetable';
import { invoke, listen, stopLater } from '../../shell/bridge';
import { useShell } from '../../shell/ShellContext';
import { NextLessonCard } from '../timetable/NextLessonCard';
import { TimetableCard } from '../timetable/TimetableCard';
import { CalendarCard } from './CalendarCard';
import { MeetingNoticesCard, NewsCard, TodayHero, WeekTodosCard, type HeroStatus } from './TodayCards';
import { DEFAULT_QUOTE, dateLabel, greetingLine, meetingNotices, rhythm, weekTodos } from './todayModel';
import { useClock } from './useClock';
import { WorkDetailsDialog, WorkSummary, WorkTags, weekOccurrences } from './work/WorkDetails';
import { WorkRecordDialog, type WorkDialogMode } from './work/WorkRecordDialog';
import { useWorkData } from './work/useWorkData';
import './today.css';
import './work/work.css';

interface Quote {
  text?: unknown;
}

export default function TodayPage() {
  const { workspace, tasks, notices, profileSummary, act, go } = useShell();
  const now = useClock();
  const [schedule, setSchedule] = useState<ScheduleModel>(defaultSchedule);
  const [quote, setQuote] = useState<string | null>(null);
  const [heroStatus, setHeroStatus] = useState<HeroStatus>('ready');
  const [issues, setIssues] = useState<string[]>([]);
  const work = useWorkData();
  const [recordDialog, setRecordDialog] = useState<WorkDialogMode | null>(null);
  const [details, setDetails] = useState(false);
  const workspaceId = workspace?.id ?? null;
  const current = useRef(workspaceId);
  current.current = workspaceId;

  // Greeting, timetable and meeting records are read together; each failure is an issue.
  const loadOverview = useCallback(async () => {
    const forWorkspace = current.current;
    if (!forWorkspace) {
      setQuote(null);
      setHeroStatus('ready');
      setIssues([]);
      return;
    }
    setHeroStatus('loading');
    const [greeting, timetable, meetings] = await Promise.allSettled([
      invoke<Quote>('greeting_get'),
      invoke('schedule_get'),
      invoke('meeting_research_list'),
    ]);
    if (current.current !== forWorkspace) return;
    const found: string[] = [];
    if (greeting.status === 'fulfilled') setQuote(typeof greeting.value?.text === 'string' ? greeting.value.text.trim() : null);
    else found.push('问候语加载失败');
    if (timetable.status === 'rejected') found.push('课表加载失败');
    if (meetings.status === 'rejected') found.push('会议与教研加载失败');
    setIssues(found);
    setHeroStatus(found.length > 0 ? 'partial' : 'ready');
  }, []);

  useEffect(() => {
    void loadOverview();
  }, [workspaceId, loadOverview]);

  useEffect(() => {
    const stop = stopLater(
      listen<unknown>('mobile-sync-changed', (e) => {
        if (e.payload === 'data' || e.payload === 'file') void loadOverview();
      }),
    );
    return stop;
  }, [loadOverview]);

  const nextQuote = () =>
    void act(
      '切换问候',
      async () => {
        const q = await invoke<Quote>('greeting_next');
        setQuote(typeof q?.text === 'string' ? q.text.trim() : null);
      },
      false,
    );

  const day = dateKey(now);
  const { items, currentId } = useMemo(() => rhythm(schedule, tasks, now), [schedule, tasks, now]);
  const todos = useMemo(() => weekTodos(tasks, now), [tasks, now]);
  const meetingList = useMemo(() => meetingNotices(notices), [notices]);
  const occurrences = useMemo(() => weekOccurrences(schedule, work.doc.records, now), [schedule, work.doc.records, day]); // eslint-disable-line react-hooks/exhaustive-deps
  const dates = useMemo(() => columnDates(schedule, now), [schedule, day]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="today-page" data-layout="workbench-v1">
      <TodayHero
        greeting={greetingLine(now, profileSummary?.nickname)}
        quote={quote || DEFAULT_QUOTE}
        dateLabel={dateLabel(now)}
        status={heroStatus}
        issues={issues}
        items={items}
        currentId={currentId}
        canChangeQuote={workspace !== null}
        onNextQuote={nextQuote}
        onAction={(item) => go(item.action.target)}
      />
      <div className="today-columns">
        <div className="today-primary">
          <NextLessonCard model={schedule} now={now} />
          <WeekTodosCard todos={todos} />
          <MeetingNoticesCard notices={meetingList} />
        </div>
        <aside className="today-side">
          <TimetableCard
            now={now}
            onSchedule={setSchedule}
            onRecord={() => setRecordDialog({ kind: 'new' })}
            cellExtras={(_m, column, periodIndex) => (
              <WorkTags occurrences={occurrences} date={dates[column] ?? ''} period={periodIndex + 1} onOpen={() => setDetails(true)} />
            )}
            footer={() => <WorkSummary work={work} today={now} onDetails={() => setDetails(true)} />}
          />
          <CalendarCard />
          <NewsCard />
        </aside>
      </div>
      {recordDialog ? (
        <WorkRecordDialog mode={recordDialog} periods={schedule.periods} work={work} onClose={() => setRecordDialog(null)} />
      ) : null}
      {details ? (
        <WorkDetailsDialog
          work={work}
          model={schedule}
          today={now}
          onClose={() => setDetails(false)}
          onEditNonTeaching={(record) => {
            setDetails(false);
            setRecordDialog({ kind: 'editNonTeaching', record });
          }}
        />
      ) : null}
    </div>
  );
}
