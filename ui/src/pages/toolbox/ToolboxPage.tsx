// The toolbox: classroom tools the program carries inside itself and unpacks into a
// folder the teacher chooses, and outside tools whose official pages open in the browser.
import { useEffect, useState } from 'react';
import { invoke } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import { KickerDialog } from '../files/FileDialogs';
import { pickPaths } from '../files/picker';
import { TOOLBOX_CATALOG, deliveryLabel, filterTools, isNewTool, type ToolboxTool } from './catalog';
import './toolbox.css';

function ToolPicture({ tool }: { tool: ToolboxTool }) {
  if (tool.id === 'classroom-timer') {
    return (
      <svg viewBox="0 0 48 48" width="44" height="44" aria-hidden="true">
        <circle cx="24" cy="26" r="16" fill="var(--color-primary-soft)" stroke="var(--color-primary)" strokeWidth="2.5" />
        <path d="M24 26V16M24 26l7 4" stroke="var(--color-primary)" strokeWidth="2.5" strokeLinecap="round" />
        <path d="M19 5h10M24 5v5" stroke="var(--color-primary)" strokeWidth="2.5" strokeLinecap="round" />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 48 48" width="44" height="44" aria-hidden="true">
      <rect x="6" y="14" width="36" height="26" rx="5" fill="var(--color-primary-soft)" stroke="var(--color-primary)" strokeWidth="2.5" />
      <path d="M18 14v-4a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v4" fill="none" stroke="var(--color-primary)" strokeWidth="2.5" />
      <path d="M6 25h36M21 25v4h6v-4" fill="none" stroke="var(--color-primary)" strokeWidth="2.5" strokeLinejoin="round" />
    </svg>
  );
}

export default function ToolboxPage() {
  const { setToast } = useShell();
  const [query, setQuery] = useState('');
  const [installing, setInstalling] = useState<string | null>(null);
  const [guide, setGuide] = useState<ToolboxTool | null>(null);
  const tools = filterTools(TOOLBOX_CATALOG, query);

  useEffect(() => {
    if (!guide) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setGuide(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [guide]);

  const run = async (tool: ToolboxTool) => {
    if (tool.delivery === 'remote') {
      try {
        await invoke('open_external_url', { url: tool.downloadUrl ?? '' });
        setToast({ kind: 'success', text: `已打开“${tool.name}”官方页面，请从官网获取安装包。` });
      } catch (e) {
        const text = errorText(e);
        setToast({ kind: 'error', text: text || '官方页面打开失败，请稍后重试。' });
      }
      return;
    }
    const picked = await pickPaths({ title: `选择“${tool.name}”的保存位置`, directory: true, multiple: false }).catch(() => null);
    const destinationRoot = picked?.[0];
    if (!destinationRoot) return;
    setInstalling(tool.id);
    setToast({ kind: 'info', text: `正在准备“${tool.name}”……` });
    try {
      const folder = await invoke<string>('toolbox_install_package', { toolId: tool.id, destinationRoot });
      setToast({ kind: 'success', text: `“${tool.name}”已放入 ${folder}，文件夹已为你打开。双击“${tool.launchFile}”即可使用。` });
    } catch (e) {
      const text = errorText(e);
      setToast({ kind: 'error', text: text ? `“${tool.name}”获取失败：${text}` : '获取未完成，请重新选择保存位置。' });
    } finally {
      setInstalling(null);
    }
  };

  const actionLabel = (tool: ToolboxTool) =>
    installing === tool.id ? '正在准备…' : tool.delivery === 'remote' ? '访问官网' : '获取工具';

  const actionButton = (tool: ToolboxTool) => (
    <button
      type="button"
      className="button button--primary"
      disabled={installing === tool.id}
      onClick={() => void run(tool)}
    >
      {actionLabel(tool)}
    </button>
  );

  return (
    <section className="toolbox-page">
      <header className="toolbox-page__head">
        <div>
          <h1 className="section-frame__title">
            工具箱
            <span className="toolbox-page__count" aria-label={`当前共 ${TOOLBOX_CATALOG.length} 款工具`}>
              {TOOLBOX_CATALOG.length} 款工具
            </span>
          </h1>
          <p className="section-frame__subtitle">工具在本机运行，名单不会主动上传</p>
        </div>
        <label className="toolbox-search filterbar">
          <span className="files-hidden-label">搜索工具</span>
          <input type="search" value={query} placeholder="搜索工具名称或用途" onChange={(e) => setQuery(e.target.value)} />
        </label>
      </header>

      {tools.length === 0 ? (
        <div className="toolbox-empty">
          <h2>没有找到相关工具</h2>
          <p>换一个更简单的关键词试试。</p>
          <button type="button" className="button" onClick={() => setQuery('')}>
            清除搜索
          </button>
        </div>
      ) : (
        <ul className="toolbox-grid">
          {tools.map((tool) => (
            <li key={tool.id} className="tool-card" data-tool-id={tool.id}>
              <div className="tool-card__top">
                <ToolPicture tool={tool} />
                <div className="tool-card__title">
                  <h2>
                    {tool.name}
                    {isNewTool(tool) ? <span className="tool-card__new">NEW</span> : null}
                  </h2>
                  <p className="tool-card__category">{tool.category}</p>
                </div>
              </div>
              <p className="tool-card__summary">{tool.summary}</p>
              <p className="tool-card__description">{tool.description}</p>
              <ul className="tool-card__tags" aria-label="工具特点">
                {tool.tags.map((tag) => (
                  <li key={tag}>{tag}</li>
                ))}
              </ul>
              <dl className="tool-card__facts">
                <dd>{tool.platform}</dd>
                <dd>{deliveryLabel(tool)}</dd>
                <dd>v{tool.version}</dd>
                <dd>{tool.sizeLabel}</dd>
              </dl>
              <div className="tool-card__actions">
                <button type="button" className="button" onClick={() => setGuide(tool)}>
                  使用说明
                </button>
                {actionButton(tool)}
              </div>
            </li>
          ))}
        </ul>
      )}

      <footer className="toolbox-footer">
        <p className="toolbox-footer__title">后续新增工具会随软件更新出现</p>
        <p>更新完成后，新工具会直接出现在这里，并显示 NEW 标记。</p>
      </footer>

      {guide ? (
        <KickerDialog
          kicker="使用说明"
          title={guide.name}
          onClose={() => setGuide(null)}
          closeLabel="关闭使用说明"
          onBackdrop={() => setGuide(null)}
          className="tool-guide"
        >
          <p className="file-dialog__text">只需要三步，第一次使用也能快速完成。</p>
          <ol className="tool-guide__steps">
            {guide.steps.map((step) => (
              <li key={step.title}>
                <strong>{step.title}</strong>
                <span>{step.text}</span>
              </li>
            ))}
          </ol>
          <p className="tool-guide__includes">
            <strong>获取后包含</strong> {guide.includes}
          </p>
          <div className="file-dialog__actions">
            {actionButton(guide)}
            <button type="button" className="button" onClick={() => setGuide(null)}>
              我知道了
            </button>
          </div>
        </KickerDialog>
      ) : null}
    </section>
  );
}
