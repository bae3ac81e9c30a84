// The month calendar with lunar dates, festivals and the countdowns, and the countdown
// editor ("设置我的期待日").
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  CountdownStore,
  effectiveCountdown,
  monthCells,
  normalizeCountdowns,
  shiftMonth,
  upcomingCountdowns,
  type Countdown,
} from '../../documents/calendar';
import { dateKey, daysBetween, parseDateKey } from '../../documents/calendarDates';
import { invoke, listen, stopLater } from '../../shell/bridge';
import { Dialog } from '../../shell/Dialog';
import { errorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import { readLocal, removeLocal, writeLocal } from '../../shell/storage';

export const countdownStore = new CountdownStore({
  getSetting: (key) => invoke<{ value: unknown } | null>('setting_get', { key }),
  setSetting: (key, value) => invoke('setting_set', { key, value }),
  readLocal,
  writeLocal,
  removeLocal,
  today: () => dateKey(new Date()),
});

const WEEK_HEADS = ['一', '二', '三', '四', '五', '六', '日'];

function useToday(): string {
  const [today, setToday] = useState(() => dateKey(new Date()));
  useEffect(() => {
    const timer = window.setInterval(() => {
      const now = dateKey(new Date());
      setToday((cur) => (cur === now ? cur : now));
    }, 30_000);
    return () => window.clearInterval(timer);
  }, []);
  return today;
}

export function CalendarCard() {
  const { workspace, setToast } = useShell();
  const today = useToday();
  const [visibleMonth, setVisibleMonth] = useState(today.slice(0, 7));
  const [selected, setSelected] = useState<string>(today);
  const [countdowns, setCountdowns] = useState<Countdown[]>(() => countdownStore.mirrored());
  const [editing, setEditing] = useState(false);
  const lastEffective = useRef<string | null>(null);
  const workspaceId = workspace?.id ?? null;

  // A new day moves today and the selection along.
  const seenToday = useRef(today);
  useEffect(() => {
    if (seenToday.current === today) return;
    seenToday.current = today;
    setVisibleMonth(today.slice(0, 7));
    setSelected(today);
  }, [today]);

  const load = useCallback(() => {
    countdownStore
      .load()
      .then(setCountdowns)
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    load();
  }, [workspaceId, load]);

  useEffect(() => {
    window.addEventListener('quorvane:platform-data-changed', load);
    const stop = stopLater(listen('mobile-sync-changed', load));
    return () => {
      stop();
      window.removeEventListener('quorvane:platform-data-changed', load);
    };
  }, [load]);

  const todayDate = parseDateKey(today)!;
  const effective = useMemo(() => effectiveCountdown(countdowns, todayDate), [countdowns, today]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const key = `${effective.name}\u0000${effective.date}\u0000${effective.source}`;
    if (lastEffective.current === key) return;
    lastEffective.current = key;
    void countdownStore.writeEffective(effective);
  }, [effective]);

  const cells = useMemo(() => monthCells(visibleMonth, today, selected), [visibleMonth, today, selected]);
  const upcoming = upcomingCountdowns(countdowns, today);
  const footer: Array<{ name: string; days: number }> =
    upcoming.length > 0
      ? upcoming.map((c) => ({ name: c.name, days: Math.max(0, daysBetween(todayDate, parseDateKey(c.date) ?? todayDate)) }))
      : [{ name: effective.name, days: effective.days }];

  return (
    <section className="today-card today-calendar" aria-label="日历">
      <header className="today-card__head">
        <h2 className="today-card__title">
          {Number(visibleMonth.slice(0, 4))}年{Number(visibleMonth.slice(5, 7))}月
        </h2>
        <div className="today-calendar__nav">
          <button type="button" className="tt-link" aria-label="上个月" onClick={() => setVisibleMonth((m) => shiftMonth(m, -1))}>
            ‹
          </button>
          <button
            type="button"
            className="tt-link"
            onClick={() => {
              setVisibleMonth(today.slice(0, 7));
              setSelected(today);
            }}
          >
            今天
          </button>
          <button type="button" className="tt-link" aria-label="下个月" onClick={() => setVisibleMonth((m) => shiftMonth(m, 1))}>
            ›
          </button>
        </div>
      </header>
      <div className="today-calendar__grid" role="grid">
        {WEEK_HEADS.map((h, i) => (
          <span key={h} className={`today-calendar__head${i >= 5 ? ' today-calendar__head--weekend' : ''}`} role="columnheader">
            {h}
          </span>
        ))}
        {cells.map((c, i) => (
          <button
            key={c.date}
            type="button"
            role="gridcell"
            aria-selected={c.isSelected}
            aria-label={c.date}
            className={[
              'today-calendar__day',
              i % 7 >= 5 ? 'today-calendar__day--weekend' : '',
              c.isCurrentMonth ? '' : 'today-calendar__day--other',
              c.isToday ? 'today-calendar__day--today' : '',
              c.isSelected ? 'today-calendar__day--selected' : '',
              c.festivalLabel ? 'today-calendar__day--festival' : '',
            ]
              .filter(Boolean)
              .join(' ')}
            onClick={() => {
              setSelected(c.date);
              setVisibleMonth(c.date.slice(0, 7));
            }}
          >
            <span className="today-calendar__num">{c.dayNumber}</span>
            <span className="today-calendar__lunar">{c.festivalLabel ?? c.lunarLabel}</span>
          </button>
        ))}
      </div>
      <footer className="today-calendar__foot">
        <ul>
          {footer.map((c) => (
            <li key={c.name}>
              距离 <strong>{c.name}</strong> 还有 <strong className="today-calendar__days">{c.days}</strong>天
            </li>
          ))}
        </ul>
        <button type="button" className="tt-link" aria-label="编辑期待日" onClick={() => setEditing(true)}>
          ✎
        </button>
      </footer>
      {editing ? (
        <CountdownEditor
          stored={countdowns}
          today={today}
          onSaved={(list) => {
            setCountdowns(list);
            setEditing(false);
          }}
          onClose={() => setEditing(false)}
          report={setToast}
        />
      ) : null}
    </section>
  );
}

interface Row {
  key: string;
  name: string;
  date: string;
}

function CountdownEditor({
  stored,
  today,
  onSaved,
  onClose,
  report,
}: {
  stored: Countdown[];
  today: string;
  onSaved: (list: Countdown[]) => void;
  onClose: () => void;
  report: ReturnType<typeof useShell>['setToast'];
}) {
  const initial = upcomingCountdowns(stored, today, Infinity);
  const [rows, setRows] = useState<Row[]>(() =>
    (initial.length > 0 ? initial : [{ name: '', date: '' }]).map((c) => ({ key: crypto.randomUUID(), ...c })),
  );
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const save = async () => {
    const complete = rows.every((r) => r.name.trim() !== '' && r.date !== '');
    const list = normalizeCountdowns(rows);
    if (!complete || list.length === 0) {
      report({ kind: 'info', text: '请完整填写每个期待事项和日期' });
      return;
    }
    setSaving(true);
    setFailure(null);
    try {
      const saved = await countdownStore.save(list);
      report({ kind: 'success', text: saved.length > 1 ? `${saved.length}个期待日已保存` : '期待日已保存' });
      onSaved(saved);
    } catch (e) {
      const text = errorText(e);
      setFailure(text);
      report({ kind: 'error', text: `期待日保存失败：${text}` });
    } finally {
      setSaving(false);
    }
  };

  const restore = async () => {
    setSaving(true);
    try {
      const saved = await countdownStore.save([]);
      report({ kind: 'success', text: '已恢复法定节日倒计时' });
      onSaved(saved);
    } catch {
      report({ kind: 'error', text: '恢复节日倒计时失败' });
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog title="设置我的期待日" className="today-countdowns" dismissible={!saving} onClose={onClose}>
      <p className="today-countdowns__intro">可以设置多个期待日。首页按日期从近到远展示尚未结束的3个，结束后下一个会自动补位。</p>
      {rows.map((r, i) => (
        <div key={r.key} className="today-countdowns__row">
          <label>
            期待的事情
            <input
              value={r.name}
              disabled={saving}
              onChange={(e) => setRows((list) => list.map((x) => (x.key === r.key ? { ...x, name: e.target.value } : x)))}
            />
          </label>
          <label>
            日期
            <input
              type="date"
              min={today}
              value={r.date}
              disabled={saving}
              onChange={(e) => setRows((list) => list.map((x) => (x.key === r.key ? { ...x, date: e.target.value } : x)))}
            />
          </label>
          <button
            type="button"
            className="tt-link"
            aria-label={`删除第${i + 1}个期待日`}
            disabled={saving || rows.length <= 1}
            onClick={() => setRows((list) => list.filter((x) => x.key !== r.key))}
          >
            删除
          </button>
        </div>
      ))}
      <button
        type="button"
        className="tt-link"
        disabled={saving}
        onClick={() => setRows((list) => [...list, { key: crypto.randomUUID(), name: '', date: '' }])}
      >
        ＋ 添加期待日
      </button>
      {failure ? (
        <p className="mr-error" role="alert">
          {failure}
        </p>
      ) : null}
      <div className="tt-actions">
        {stored.length > 0 ? (
          <button type="button" className="button" disabled={saving} onClick={() => void restore()}>
            恢复节日提醒
          </button>
        ) : null}
        <button type="button" className="button button--primary" disabled={saving} onClick={() => void save()}>
          保存期待日
        </button>
      </div>
    </Dialog>
  );
}
