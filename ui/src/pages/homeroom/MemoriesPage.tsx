// 记忆: the album of class moments with photos and the students they belong to.
import { useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { convertFileSrc, invoke, openDialog } from '../../shell/bridge';
import { localDate } from './daily';
import { newId, type HomeroomClass } from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import {
  MEMORY_TYPES,
  buildMemory,
  featuredMemory,
  linkedStudentCount,
  longDate,
  memoriesOf,
  memoryFormReady,
  monthGroups,
  sortMemories,
  storeMemory,
  type Memory,
  type MemoryForm,
  type MemoryPhoto,
} from './memories';
import { sortRoster } from './roster';
import { failureMessage } from './workspaceOps';

type View = 'wall' | 'timeline' | 'people';

function Photo({ photo, className }: { photo: MemoryPhoto | undefined; className: string }) {
  if (!photo) return <div className={`${className} hr-photo--empty`} aria-hidden="true" />;
  return <img className={className} src={convertFileSrc(photo.absolutePath)} alt={photo.name} />;
}

// The header picture of the class memories (drawn from ui/artwork/class-memory-hero.svg).
function Hero() {
  return <img className="hr-memory-hero__art" src="/homeroom-memory/class-memory-hero.png" alt="" aria-hidden="true" />;
}

export default function MemoriesPage() {
  const { room, updateRoom, notify } = useHomeroom();
  const [view, setView] = useState<View>('wall');
  const [type, setType] = useState('all');
  const [editor, setEditor] = useState<{ memory: Memory | null } | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  if (!room) return null;
  const memories = sortMemories(room.memories as Memory[]);
  const shown = type === 'all' ? memories : memories.filter((m) => m.type === type);
  const featured = featuredMemory(memories);
  const opened = memories.find((m) => m.id === detail);

  const remove = async (m: Memory) => {
    if (!window.confirm(`确定删除“${m.title}”吗？相关照片也会移入回收站。`)) return;
    for (const p of m.photos ?? []) {
      try {
        await invoke('attachment_delete', { recordId: p.id });
      } catch {
        // The memory goes even when a photo cannot be recycled.
      }
    }
    updateRoom((r) => ({ ...r, memories: r.memories.filter((x) => x.id !== m.id) }));
    setDetail(null);
    notify('success', '班级记忆已删除');
  };

  return (
    <section className="hr-memories" aria-label="班级记忆">
      <header className="hr-card hr-memory-hero">
        <Hero />
        <div className="hr-memory-hero__text">
          <span className="hr-muted">班级时光档案</span>
          <h2>
            {room.grade}
            {room.className}
          </h2>
          <span className="hr-muted">
            {room.schoolYear} · {room.semester}
          </span>
          <p>
            <strong>{memories.length}</strong> 段珍贵记忆 · <strong>{linkedStudentCount(memories)}</strong> 位同学留下身影
          </p>
          <button type="button" className="button button--primary hr-button--small" onClick={() => setEditor({ memory: null })}>
            记录一个瞬间
          </button>
        </div>
        {featured ? (
          <button type="button" className="hr-memory-featured" onClick={() => setDetail(featured.id)}>
            <span className="hr-muted">精选记忆</span>
            <Photo photo={featured.photos?.[0]} className="hr-memory-featured__photo" />
            <strong>{featured.title}</strong>
          </button>
        ) : null}
      </header>

      {memories.length === 0 ? (
        <div className="hr-empty-card">
          <h2>故事还没有开始落笔</h2>
          <p>一次班会、一场比赛、一句令人感动的话，都值得在未来被重新看见。</p>
          <button type="button" className="button button--primary" onClick={() => setEditor({ memory: null })}>
            收藏第一个瞬间
          </button>
        </div>
      ) : (
        <>
          <div className="hr-ledger__tabs">
            <div className="hr-tabs" role="tablist">
              {(
                [
                  ['wall', '记忆墙'],
                  ['timeline', '时光轴'],
                  ['people', '班级人物'],
                ] as const
              ).map(([k, label]) => (
                <button key={k} type="button" role="tab" aria-selected={view === k} className={`hr-tab${view === k ? ' is-current' : ''}`} onClick={() => setView(k)}>
                  {label}
                </button>
              ))}
            </div>
            {view !== 'people' ? (
              <select className="hr-select" aria-label="记忆类型筛选" value={type} onChange={(e) => setType(e.target.value)}>
                <option value="all">全部</option>
                {MEMORY_TYPES.map((t) => (
                  <option key={t} value={t}>
                    {t}
                  </option>
                ))}
              </select>
            ) : null}
          </div>
          {view === 'wall' ? (
            <div className="hr-memory-wall">
              {shown.map((m) => (
                <button key={m.id} type="button" className="hr-memory-card" onClick={() => setDetail(m.id)}>
                  <Photo photo={m.photos?.[0]} className="hr-memory-card__photo" />
                  <span className="hr-muted">
                    {m.type} · {longDate(m.date)}
                    {m.featured ? ' ★' : ''}
                  </span>
                  <strong>{m.title}</strong>
                  <span className="hr-memory-card__content">{m.content}</span>
                  <span className="hr-muted">{(m.studentIds ?? []).length > 0 ? `${m.studentIds.length} 位同学` : '班级共同记忆'}</span>
                </button>
              ))}
            </div>
          ) : null}
          {view === 'timeline' ? (
            <div className="hr-memory-timeline">
              {monthGroups(shown).map((g) => (
                <section key={g.month}>
                  <h3>
                    {g.label} <span className="hr-muted">{g.items.length}段记忆</span>
                  </h3>
                  {g.items.map((m) => (
                    <button key={m.id} type="button" className="hr-memory-row" onClick={() => setDetail(m.id)}>
                      <span className="hr-memory-row__day">{Number(m.date.slice(8, 10))}</span>
                      <Photo photo={m.photos?.[0]} className="hr-memory-row__photo" />
                      <span>
                        <span className="hr-muted">{m.type}</span> <strong>{m.title}</strong>
                        <br />
                        <span className="hr-muted">{m.content || '一段值得珍藏的班级记忆。'}</span>
                      </span>
                    </button>
                  ))}
                </section>
              ))}
            </div>
          ) : null}
          {view === 'people' ? (
            room.students.length === 0 ? (
              <p className="hr-empty">导入班级名单后，可以把每段记忆与学生关联起来。</p>
            ) : (
              <div className="hr-memory-people">
                {sortRoster(room.students).map((s) => {
                  const mine = memoriesOf(memories, s.id);
                  return (
                    <div key={s.id} className="hr-memory-person">
                      <span className="hr-avatar">{[...s.name].pop()}</span>
                      <strong>{s.name}</strong>
                      <span className="hr-muted">{mine.length > 0 ? `${mine.length} 段成长记忆` : '等待记录第一个瞬间'}</span>
                      {mine.slice(0, 3).map((m) => (
                        <button key={m.id} type="button" className="hr-link" onClick={() => setDetail(m.id)}>
                          {m.title}
                        </button>
                      ))}
                    </div>
                  );
                })}
              </div>
            )
          ) : null}
        </>
      )}

      {editor ? (
        <MemoryEditor
          room={room}
          memory={editor.memory}
          onSave={(m) => {
            updateRoom((r) => storeMemory(r, m));
            notify('success', editor.memory ? '班级记忆已更新' : '这一刻已经收藏进班级记忆');
            setEditor(null);
          }}
          onClose={() => setEditor(null)}
        />
      ) : null}
      {opened ? (
        <MemoryDetail
          room={room}
          memory={opened}
          onEdit={() => {
            setDetail(null);
            setEditor({ memory: opened });
          }}
          onDelete={() => void remove(opened)}
          onClose={() => setDetail(null)}
        />
      ) : null}
    </section>
  );
}

function MemoryDetail({
  room,
  memory: m,
  onEdit,
  onDelete,
  onClose,
}: {
  room: HomeroomClass;
  memory: Memory;
  onEdit: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const [shown, setShown] = useState(0);
  const photos = m.photos ?? [];
  const names = (m.studentIds ?? []).map((id) => room.students.find((s) => s.id === id)?.name ?? m.studentNames?.[id] ?? '学生');
  return (
    <Dialog title={m.title} onClose={onClose} className="hr-dialog--wide">
      {photos.length > 0 ? (
        <div className="hr-memory-photos">
          <Photo photo={photos[Math.min(shown, photos.length - 1)]} className="hr-memory-photos__large" />
          <div className="hr-chips">
            {photos.map((p, i) => (
              <button key={p.id} type="button" className="hr-thumb" aria-label={p.name} onClick={() => setShown(i)}>
                <Photo photo={p} className="hr-thumb__img" />
              </button>
            ))}
          </div>
        </div>
      ) : null}
      <p className="hr-muted">
        {m.type} · {longDate(m.date)}
      </p>
      <p>{m.content || '这一刻，值得被好好记住。'}</p>
      {names.length > 0 ? <p className="hr-muted">{names.join('、')}</p> : null}
      <div className="hr-dialog-actions">
        <button type="button" className="button hr-button--danger" onClick={onDelete}>
          删除
        </button>
        <button type="button" className="button button--primary" onClick={onEdit}>
          编辑
        </button>
      </div>
    </Dialog>
  );
}

function MemoryEditor({
  room,
  memory,
  onSave,
  onClose,
}: {
  room: HomeroomClass;
  memory: Memory | null;
  onSave: (m: Memory) => void;
  onClose: () => void;
}) {
  const { notify } = useHomeroom();
  const [id] = useState(() => memory?.id ?? newId('memory'));
  const [form, setForm] = useState<MemoryForm>(() => ({
    title: memory?.title ?? '',
    date: memory?.date ?? localDate(),
    type: memory?.type ?? '班级活动',
    content: memory?.content ?? '',
    studentIds: memory?.studentIds ?? [],
    photos: memory?.photos ?? [],
    featured: memory?.featured ?? false,
  }));
  const [adding, setAdding] = useState(false);
  const roster = sortRoster(room.students);
  const set = (patch: Partial<MemoryForm>) => setForm((f) => ({ ...f, ...patch }));

  const addPhotos = async () => {
    const chosen = await openDialog({ multiple: true, title: '选择记忆照片', filters: [{ name: '图片', extensions: ['jpg', 'jpeg', 'png', 'webp', 'bmp'] }] });
    const paths = Array.isArray(chosen) ? chosen : chosen ? [chosen] : [];
    if (paths.length === 0) return;
    setAdding(true);
    try {
      for (const sourcePath of paths) {
        const record = await invoke<{ id: string; fileName?: string; absolutePath?: string; sizeBytes?: number }>('attachment_add', {
          sourcePath,
          ownerType: 'homeroom_memory',
          ownerId: id,
        });
        const photo: MemoryPhoto = {
          id: record.id,
          name: record.fileName ?? sourcePath.split(/[\\/]/).pop() ?? '',
          absolutePath: record.absolutePath ?? '',
          sizeBytes: typeof record.sizeBytes === 'number' ? record.sizeBytes : 0,
        };
        setForm((f) => ({ ...f, photos: [...f.photos, photo] }));
      }
    } catch (e) {
      notify('error', `照片导入失败：${failureMessage(e)}`);
    } finally {
      setAdding(false);
    }
  };

  const allSelected = roster.length > 0 && roster.every((s) => form.studentIds.includes(s.id));
  return (
    <Dialog title={memory ? '重新讲述这个故事' : '记录一个值得珍藏的瞬间'} onClose={onClose} className="hr-dialog--wide">
      <div className="hr-form hr-form--grid">
        <label className="hr-field hr-form__wide">
          <span>标题</span>
          <input value={form.title} maxLength={40} placeholder="例如：我们一起赢下了接力赛" onChange={(e) => set({ title: e.target.value })} />
        </label>
        <label className="hr-field">
          <span>日期</span>
          <input type="date" value={form.date} onChange={(e) => set({ date: e.target.value })} />
        </label>
        <label className="hr-field">
          <span>记忆类型</span>
          <select value={form.type} onChange={(e) => set({ type: e.target.value })}>
            {MEMORY_TYPES.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <label className="hr-field hr-form__wide">
          <span>写下这个故事（{[...form.content].length}/800）</span>
          <textarea className="hr-textarea" rows={4} maxLength={800} value={form.content} onChange={(e) => set({ content: e.target.value })} />
        </label>
        <div className="hr-field hr-form__wide">
          <span>照片（不限张数）</span>
          <div className="hr-chips">
            {form.photos.map((p) => (
              <span key={p.id} className="hr-duty-name">
                {p.name}
                <button type="button" className="hr-duty-name__remove" aria-label={`移除${p.name}`} onClick={() => set({ photos: form.photos.filter((x) => x.id !== p.id) })}>
                  ×
                </button>
              </span>
            ))}
            <button type="button" className="hr-link" disabled={adding} onClick={() => void addPhotos()}>
              {adding ? '正在收藏…' : '添加照片'}
            </button>
          </div>
          <small>照片会复制到当前工作区，原文件移动后仍可查看。</small>
        </div>
        <div className="hr-field hr-form__wide">
          <span>
            关联学生（已选 {form.studentIds.length}）
            <button type="button" className="hr-link" onClick={() => set({ studentIds: allSelected ? [] : roster.map((s) => s.id) })}>
              全选
            </button>
          </span>
          <div className="hr-chips">
            {roster.map((s) => (
              <button
                key={s.id}
                type="button"
                aria-pressed={form.studentIds.includes(s.id)}
                className={`hr-student-chip${form.studentIds.includes(s.id) ? ' is-selected' : ''}`}
                onClick={() => set({ studentIds: form.studentIds.includes(s.id) ? form.studentIds.filter((x) => x !== s.id) : [...form.studentIds, s.id] })}
              >
                {s.name}
              </button>
            ))}
          </div>
        </div>
        <label className="hr-switch hr-form__wide">
          <input type="checkbox" checked={form.featured} onChange={(e) => set({ featured: e.target.checked })} />
          <span>设为精选记忆 · 展示在班级时光封面上</span>
        </label>
      </div>
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={adding || !memoryFormReady(form)} onClick={() => onSave(buildMemory(form, room.students, memory ?? undefined, id))}>
          保存
        </button>
      </div>
    </Dialog>
  );
}
