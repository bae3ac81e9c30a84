// The editor of a meeting or teaching-research record. Attachments are stored under the
// record's id as soon as they are chosen; the ones of an abandoned session are removed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { convertFileSrc, invoke, onDragDropEvent, stopLater } from '../../shell/bridge';
import { Dialog } from '../../shell/Dialog';
import { plainErrorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import { ImageFullView } from './MeetingRecordViewer';
import {
  ATTACHMENT_RULES,
  EDITOR_NAME,
  TRANSCRIPT_DELAY_MS,
  appendParagraph,
  attachmentProblem,
  attachmentsRemoved,
  dropOutcome,
  fileNameOf,
  formatAudioDuration,
  formatSize,
  hoverKind,
  kindOfName,
  simulatedTranscript,
  type AttachmentKind,
  type MeetingAttachment,
  type MeetingRecord,
  type MeetingRecordType,
} from './meetingModel';

interface PendingUpload {
  key: string;
  kind: AttachmentKind;
  name: string;
  file: File;
  failed: string | null;
}

export interface MeetingRecordEditorProps {
  recordType: MeetingRecordType;
  // The stored record when tidying one; none for a new record.
  record: MeetingRecord | null;
  onClose: () => void;
  onSaved: () => void;
}

function audioDuration(file: File): Promise<number | null> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const audio = new Audio();
    const done = (value: number | null) => {
      URL.revokeObjectURL(url);
      resolve(value);
    };
    audio.preload = 'metadata';
    audio.onloadedmetadata = () => done(Number.isFinite(audio.duration) ? audio.duration : null);
    audio.onerror = () => done(null);
    audio.src = url;
  });
}

export function MeetingRecordEditor({ recordType, record, onClose, onSaved }: MeetingRecordEditorProps) {
  const { setToast } = useShell();
  const [recordId] = useState(() => record?.id ?? crypto.randomUUID());
  const [title, setTitle] = useState(record?.title ?? '');
  const [titleMissing, setTitleMissing] = useState(false);
  const [content, setContent] = useState(record?.content ?? '');
  const [images, setImages] = useState<MeetingAttachment[]>(record?.images ?? []);
  const [audios, setAudios] = useState<MeetingAttachment[]>(record?.audios ?? []);
  const [pending, setPending] = useState<PendingUpload[]>([]);
  const [saving, setSaving] = useState(false);
  const [transcribing, setTranscribing] = useState<string | null>(null);
  const [hover, setHover] = useState<AttachmentKind | null>(null);
  const [full, setFull] = useState<MeetingAttachment | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Paths uploaded in this session: removed at once when taken out, or when the editor is left.
  const sessionPaths = useRef(new Set<string>());
  const dropping = useRef(false);
  const uploadingCount = useRef(0);
  const [uploading, setUploading] = useState(0);
  const name = EDITOR_NAME[recordType];

  const track = (delta: number) => {
    uploadingCount.current += delta;
    setUploading(uploadingCount.current);
  };

  const addAttachment = (kind: AttachmentKind, a: MeetingAttachment) => {
    sessionPaths.current.add(a.path);
    if (kind === 'image') setImages((list) => [...list, a]);
    else setAudios((list) => [...list, a]);
  };

  const upload = useCallback(async (item: PendingUpload) => {
    track(1);
    setPending((list) => list.map((p) => (p.key === item.key ? { ...p, failed: null } : p)));
    try {
      const bytes = new Uint8Array(await item.file.arrayBuffer());
      const duration = item.kind === 'audio' ? await audioDuration(item.file) : null;
      const attachment = await invoke<MeetingAttachment>('meeting_research_attachment_upload', {
        recordId,
        kind: item.kind,
        fileName: item.name,
        bytes,
        duration,
      });
      addAttachment(item.kind, attachment);
      setPending((list) => list.filter((p) => p.key !== item.key));
    } catch (e) {
      setPending((list) => list.map((p) => (p.key === item.key ? { ...p, failed: plainErrorText(e) } : p)));
    } finally {
      track(-1);
    }
  }, [recordId]);

  const choose = (kind: AttachmentKind, files: FileList | null) => {
    if (!files) return;
    for (const file of Array.from(files)) {
      const item: PendingUpload = { key: crypto.randomUUID(), kind, name: file.name, file, failed: null };
      const problem = attachmentProblem(kind, file.name, file.size);
      if (problem) {
        setPending((list) => [...list, { ...item, failed: problem }]);
        continue;
      }
      setPending((list) => [...list, item]);
      void upload(item);
    }
  };

  // Files dropped from the desktop arrive as paths.
  useEffect(() => {
    const stop = stopLater(
      onDragDropEvent((e) => {
        if (e.type === 'enter') setHover(hoverKind(e.paths));
        else if (e.type === 'leave') setHover(null);
        else if (e.type === 'drop') {
          setHover(null);
          if (dropping.current) return;
          dropping.current = true;
          track(1);
          void (async () => {
            let imported = 0;
            const failures: string[] = [];
            for (const path of e.paths) {
              const kind = kindOfName(path);
              if (!kind) {
                failures.push(`${fileNameOf(path)}：格式不支持`);
                continue;
              }
              try {
                const a = await invoke<MeetingAttachment>('meeting_research_attachment_import_path', {
                  recordId,
                  kind,
                  sourcePath: path,
                  duration: null,
                });
                addAttachment(kind, a);
                imported += 1;
              } catch (err) {
                failures.push(plainErrorText(err));
              }
            }
            dropping.current = false;
            track(-1);
            setToast(dropOutcome(imported, failures));
          })();
        }
      }),
    );
    return stop;
  }, [recordId, setToast]);

  const removeAttachment = (kind: AttachmentKind, a: MeetingAttachment) => {
    if (kind === 'image') setImages((list) => list.filter((x) => x.path !== a.path));
    else setAudios((list) => list.filter((x) => x.path !== a.path));
    if (sessionPaths.current.has(a.path)) {
      sessionPaths.current.delete(a.path);
      invoke('meeting_research_attachment_remove', { recordId, attachmentPath: a.path }).catch(() => undefined);
    }
  };

  const transcribe = (a: MeetingAttachment) => {
    if (transcribing) return;
    setTranscribing(a.path);
    window.setTimeout(() => {
      const text = simulatedTranscript(a.name);
      setAudios((list) => list.map((x) => (x.path === a.path ? { ...x, transcript: text } : x)));
      setContent((c) => appendParagraph(c, text));
      setTranscribing(null);
      setToast({ kind: 'info', text: '已插入模拟转写内容，后续可在此接入真实语音识别接口。' });
    }, TRANSCRIPT_DELAY_MS);
  };

  const save = async () => {
    if (title.trim() === '') {
      setTitleMissing(true);
      setToast({ kind: 'info', text: '请输入记录主题' });
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await invoke('meeting_research_save', { id: recordId, recordType, title: title.trim(), content, images, audios });
      if (record) {
        for (const a of attachmentsRemoved([...record.images, ...record.audios], [...images, ...audios])) {
          await invoke('meeting_research_attachment_remove', { recordId, attachmentPath: a.path }).catch(() => undefined);
        }
      }
      sessionPaths.current.clear();
      setToast({ kind: 'success', text: record ? '记录已更新' : '记录已保存' });
      onSaved();
    } catch (e) {
      const text = plainErrorText(e);
      setError(text);
      setToast({ kind: 'error', text });
    } finally {
      setSaving(false);
    }
  };

  const dirty =
    title !== (record?.title ?? '') ||
    content !== (record?.content ?? '') ||
    images.length !== (record?.images.length ?? 0) ||
    audios.length !== (record?.audios.length ?? 0) ||
    images.some((a, i) => a.path !== record?.images[i]?.path) ||
    audios.some((a, i) => a.path !== record?.audios[i]?.path);

  const close = () => {
    if (saving) return;
    if (uploadingCount.current > 0) {
      setToast({ kind: 'info', text: '文件仍在上传，请等待上传完成后再关闭。' });
      return;
    }
    if (dirty && !window.confirm('当前内容尚未保存，确认离开吗？')) return;
    for (const path of sessionPaths.current) {
      invoke('meeting_research_attachment_remove', { recordId, attachmentPath: path }).catch(() => undefined);
    }
    sessionPaths.current.clear();
    onClose();
  };

  const zone = (kind: AttachmentKind) => {
    const rule = ATTACHMENT_RULES[kind];
    const heading = kind === 'image' ? '上传图片' : '上传语音';
    const hint = kind === 'image' ? 'JPG、JPEG、PNG、WEBP，单张不超过 10 MB' : 'MP3、WAV、M4A、AAC，单个不超过 25 MB';
    const dropText = kind === 'image' ? '点击上传或拖拽多张图片到这里' : '点击上传或拖拽语音文件到这里';
    const list = kind === 'image' ? images : audios;
    return (
      <section className="mr-zone-block">
        <h3>
          {heading}
          <small>{hint}</small>
        </h3>
        <label className={`mr-zone${hover === kind ? ' mr-zone--hover' : ''}`}>
          <input
            type="file"
            multiple
            accept={rule.extensions.map((e) => `.${e}`).join(',')}
            aria-label={heading}
            onChange={(e) => {
              choose(kind, e.target.files);
              e.target.value = '';
            }}
          />
          {dropText}
        </label>
        {kind === 'image' && list.length > 0 ? (
          <div className="mr-thumbs">
            {list.map((a) => (
              <div key={a.path} className="mr-thumb-item">
                <button type="button" className="mr-thumb" title={a.name} onClick={() => setFull(a)}>
                  <img src={convertFileSrc(a.path)} alt={a.name} />
                </button>
                <span className="mr-thumb-item__name">{a.name}</span>
                <span className="mr-muted">{formatSize(a.size)}</span>
                <button type="button" className="tt-link" aria-label={`移除${a.name}`} onClick={() => removeAttachment('image', a)}>
                  移除
                </button>
              </div>
            ))}
          </div>
        ) : null}
        {kind === 'audio'
          ? list.map((a) => (
              <div key={a.path} className="mr-audio">
                <span>
                  {a.name}
                  <small className="mr-muted">
                    {' '}
                    {formatAudioDuration(a.duration)} · {formatSize(a.size)} · 已上传
                  </small>
                </span>
                <audio controls src={convertFileSrc(a.path)} />
                <button type="button" className="tt-link" disabled={transcribing !== null} onClick={() => transcribe(a)}>
                  {transcribing === a.path ? '转换中…' : '语音转文字'}
                </button>
                <button type="button" className="tt-link" onClick={() => removeAttachment('audio', a)}>
                  删除
                </button>
              </div>
            ))
          : null}
        {pending
          .filter((p) => p.kind === kind)
          .map((p) => (
            <div key={p.key} className={`mr-pending${p.failed ? ' mr-pending--failed' : ''}`}>
              <span>{p.name}</span>
              <span>{p.failed ?? '上传中…'}</span>
              {p.failed ? (
                <>
                  {!attachmentProblem(kind, p.name, p.file.size) ? (
                    <button type="button" className="tt-link" onClick={() => void upload(p)}>
                      重试
                    </button>
                  ) : null}
                  <button type="button" className="tt-link" onClick={() => setPending((l) => l.filter((x) => x.key !== p.key))}>
                    移除
                  </button>
                </>
              ) : null}
            </div>
          ))}
      </section>
    );
  };

  return (
    <Dialog title={`${record ? '整理' : '新建'}${name}`} className="mr-editor" dismissible={!full} onClose={close}>
      <label className="work-field">
        <span>主题</span>
        <input
          value={title}
          placeholder="请输入记录主题"
          aria-invalid={titleMissing || undefined}
          className={titleMissing ? 'mr-input--invalid' : undefined}
          onChange={(e) => {
            setTitle(e.target.value);
            if (e.target.value.trim()) setTitleMissing(false);
          }}
        />
      </label>
      <label className="work-field mr-content">
        <span>内容</span>
        <textarea value={content} rows={7} placeholder="记录会议要点、教研内容或后续想法……" onChange={(e) => setContent(e.target.value)} />
      </label>
      {zone('image')}
      {zone('audio')}
      {error ? (
        <p className="mr-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="mr-actions">
        <button type="button" className="button" disabled={saving} onClick={close}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={saving || uploading > 0} onClick={() => void save()}>
          {saving ? '保存中…' : record ? '保存修改' : '保存记录'}
        </button>
      </div>
      {full ? <ImageFullView image={full} onClose={() => setFull(null)} /> : null}
    </Dialog>
  );
}
