// The preview of the selection: an image, an embedded PDF, the text or HTML the back end
// makes of text and Office files, or the icon with a hint. A reply that arrives after
// the selection changed is dropped.
import { useEffect, useRef, useState } from 'react';
import { convertFileSrc, invoke } from '../../shell/bridge';
import { fileIcon, fileKind } from './fileKinds';
import './files.css';

export interface PreviewItem {
  absolutePath: string;
  fileName: string;
  extension?: string | null;
  isDirectory?: boolean | null;
}

interface PreviewReply {
  kind?: string;
  text?: string | null;
  html?: string | null;
  truncated?: boolean;
}

// What one selected item shows, before or without the back end's preview.
export function previewHint(item: PreviewItem, folderCount: number | null | undefined): string {
  const kind = fileKind(item);
  if (kind === 'folder') return `双击打开文件夹${typeof folderCount === 'number' ? `（${folderCount} 项）` : ''}。`;
  if (kind === 'office') return '可双击用本机 Word / WPS / PPT 打开。';
  return '可双击用本机软件打开。';
}

export function selectionSummary(files: readonly PreviewItem[]): { count: string; detail: string } {
  const folders = files.filter((f) => f.isDirectory).length;
  return {
    count: `已选择 ${files.length} 项`,
    detail: folders > 0 ? `${folders} 个文件夹` : '可拖到其他文件夹，或右键剪切 / 复制',
  };
}

export function FilePreviewPanel({
  files,
  folderCount,
  onOpen,
  emptyHint = '单击文件可预览。',
}: {
  files: readonly PreviewItem[];
  folderCount?: number | null;
  onOpen: (item: PreviewItem) => void;
  emptyHint?: string;
}) {
  const single = files.length === 1 ? files[0] : null;
  const kind = single ? fileKind(single) : null;
  const path = single?.absolutePath ?? null;
  const [preview, setPreview] = useState<{ path: string; reply: PreviewReply | null } | null>(null);
  const request = useRef(0);

  useEffect(() => {
    const ticket = ++request.current;
    setPreview(null);
    if (!path || (kind !== 'text' && kind !== 'office')) return;
    invoke<PreviewReply>('file_preview', { filePath: path })
      .then((reply) => {
        if (ticket === request.current) setPreview({ path, reply });
      })
      .catch(() => {
        if (ticket === request.current) setPreview({ path, reply: null });
      });
  }, [path, kind]);

  if (files.length === 0) return <div className="file-preview file-preview--empty">{emptyHint}</div>;
  if (!single) {
    const summary = selectionSummary(files);
    return (
      <div className="file-preview file-preview--many">
        <p className="file-preview__count">{summary.count}</p>
        <p className="file-preview__hint">{summary.detail}</p>
      </div>
    );
  }

  const reply = preview && preview.path === single.absolutePath ? preview.reply : null;
  const icon = <img className="file-preview__icon" src={fileIcon(single)} alt="" />;
  let body;
  if (kind === 'image') {
    body = <img className="file-preview__image" src={convertFileSrc(single.absolutePath)} alt={single.fileName} />;
  } else if (kind === 'pdf') {
    body = (
      <object className="file-preview__pdf" data={convertFileSrc(single.absolutePath)} type="application/pdf" aria-label={single.fileName}>
        {icon}
      </object>
    );
  } else if ((kind === 'text' || kind === 'office') && reply && (reply.html || reply.text)) {
    body = reply.html ? (
      <iframe className="file-preview__html" title={single.fileName} sandbox="" srcDoc={reply.html} />
    ) : (
      <pre className="file-preview__text">
        {reply.text}
        {reply.truncated ? '\n…' : ''}
      </pre>
    );
  } else if (kind === 'text') {
    body = <div className="file-preview__plain">{icon}</div>;
  } else {
    body = (
      <div className="file-preview__plain">
        {icon}
        <p className="file-preview__hint">{previewHint(single, folderCount)}</p>
      </div>
    );
  }

  return (
    <div className="file-preview">
      <p className="file-preview__name" title={single.absolutePath}>
        {single.fileName}
      </p>
      {body}
      {reply?.truncated ? <p className="file-preview__hint">预览已截断，完整内容请用本机软件打开。</p> : null}
      {!single.isDirectory ? (
        <button type="button" className="button file-preview__open" onClick={() => onOpen(single)}>
          用本机软件打开
        </button>
      ) : null}
    </div>
  );
}
