// "下一节课": the lesson under way or the next one today, with a ring of the minutes.
import { SESSION_NAMES, nextLesson, type ScheduleModel } from '../../documents/timetable';

// How full the ring is drawn.
export function ringFill(lesson: { state: 'ongoing' | 'upcoming'; progress: number; minutesRemaining: number }): number {
  return lesson.state === 'ongoing' ? Math.max(0.08, 1 - lesson.progress) : Math.min(0.95, lesson.minutesRemaining / 60);
}

export function NextLessonCard({ model, now }: { model: ScheduleModel; now: Date }) {
  const lesson = nextLesson(model, now);
  if (!lesson) {
    return (
      <section className="today-card nl-card" aria-label="下一节课">
        <h2 className="today-card__title">下一节课</h2>
        <p className="today-card__empty">今天暂时没有下一节课。</p>
      </section>
    );
  }
  const ongoing = lesson.state === 'ongoing';
  const radius = 40;
  const length = 2 * Math.PI * radius;
  const fill = ringFill(lesson);
  return (
    <section className="today-card nl-card" aria-label="下一节课">
      <h2 className="today-card__title">下一节课</h2>
      <div className="nl-card__body">
        <div className="nl-ring">
          <svg viewBox="0 0 92 92" aria-hidden="true">
            <circle cx="46" cy="46" r={radius} fill="none" stroke="var(--color-primary-soft)" strokeWidth="8" />
            <circle
              cx="46"
              cy="46"
              r={radius}
              fill="none"
              stroke="var(--color-primary)"
              strokeWidth="8"
              strokeLinecap="round"
              strokeDasharray={`${(length * fill).toFixed(2)} ${length.toFixed(2)}`}
            />
          </svg>
          <span className="nl-ring__value">
            <strong>{lesson.minutesRemaining}</strong>
            {ongoing ? '分钟后下课' : '分钟后上课'}
          </span>
        </div>
        <div>
          <span className={`nl-card__badge${ongoing ? ' nl-card__badge--ongoing' : ''}`}>{ongoing ? '正在进行中' : '即将开始'}</span>
          <p className="nl-card__title">{lesson.title}</p>
          <p className="nl-card__meta">
            {lesson.start} – {lesson.end}
          </p>
          <p className="nl-card__meta">
            {SESSION_NAMES[lesson.session]} · {lesson.slotLabel}
          </p>
          <p className="nl-card__hint">
            {ongoing
              ? `本节课进行中，约 ${lesson.minutesRemaining} 分钟后下课`
              : `距离上课还有 ${lesson.minutesRemaining} 分钟，可提前准备教案与材料`}
          </p>
        </div>
      </div>
    </section>
  );
}
