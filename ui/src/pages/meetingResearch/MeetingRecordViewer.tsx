// The read-only view of one meeting or teaching-research record. The meeting page offers
// "整理" from it; search and the recycle bin open it without.
import { useEffect, useState } from 'react';
import { convertFileSrc } from '../../shell/bridge';
import { Dialog } from '../../shell/Dialog';
import { LIST_NAME, formatAudioDuration, fullTime, type MeetingAttachment, type MeetingRecord } from './meetingModel';
import './meeting.css';

export function ImageFullView({ image, onClose }: { image: MeetingAttachment; onClose: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopImmediatePropagation();
        onClose();
      }
    };
    // Captured first, so Escape closes the full view before the dialog under it.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  return (
    <div className="mr-fullview" role="dialog" aria-label={image.name} onMouseDown={onClose}>
      <img src={convertFileSrc(image.path)} alt={image.name} />
    </div>
  );
}

export interface MeetingRecordViewerProps {
  record: MeetingRecord;
  onClose: () => void;
  // Present on the meeting records page only.
  onEdit?: () => void;
}

export function MeetingRecordViewer({ record, onClose, onEdit }: MeetingRecordViewerProps) {
  const [full, setFull] = useState<MeetingAttachment | null>(null);
  return (
    <Dialog title={record.title} className="mr-viewer" onClose={full ? undefined : onClose} dismissible={!full}>
      <span className={`mr-badge mr-badge--${record.recordType}`}>{LIST_NAME[record.recordType] ?? '会议纪要'}</span>
      <dl className="mr-viewer__times">
        <dt>创建时间</dt>
        <dd>{fullTime(record.createdAt)}</dd>
        <dt>更新时间</dt>
        <dd>{fullTime(record.updatedAt)}</dd>
      </dl>
      <section className="mr-viewer__section">
        <h3>正文内容</h3>
        {record.content.trim() ? <p className="mr-viewer__content">{record.content}</p> : <p className="mr-muted">暂无正文内容</p>}
      </section>
      {record.images.length > 0 ? (
        <section className="mr-viewer__section">
          <h3>上传图片</h3>
          <div className="mr-thumbs">
            {record.images.map((img) => (
              <button key={img.id} type="button" className="mr-thumb" title={img.name} onClick={() => setFull(img)}>
                <img src={convertFileSrc(img.path)} alt={img.name} />
              </button>
            ))}
          </div>
        </section>
      ) : null}
      {record.audios.length > 0 ? (
        <section className="mr-viewer__section">
          <h3>上传语音</h3>
          {record.audios.map((a) => (
            <div key={a.id} className="mr-audio">
              <span>
                {a.name} · {formatAudioDuration(a.duration)}
              </span>
              <audio controls src={convertFileSrc(a.path)} />
            </div>
          ))}
        </section>
      ) : null}
      <div className="mr-actions">
        <button type="button" className="button" onClick={onClose}>
          关闭
        </button>
        {onEdit ? (
          <button type="button" className="button button--primary" onClick={onEdit}>
            整理
          </button>
        ) : null}
      </div>
      {full ? <ImageFullView image={full} onClose={() => setFull(null)} /> : null}
    </Dialog>
  );
}
