// AI 服务: the DeepSeek key and model, the connection check and the old runtime.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import {
  AI_MODELS,
  ASSUMED_AI_CONFIGURATION,
  aiModuleView,
  currencySign,
  runtimeSizeText,
  type AiConfigurationView,
  type Balance,
  type ConnectionStatus,
} from './settingsModel';

const PROVIDER_LINKS: ReadonlyArray<{ label: string; url: string }> = [
  { label: '打开 DeepSeek 控制台', url: 'https://platform.deepseek.com/' },
  { label: '打开 API Key 页面', url: 'https://platform.deepseek.com/api_keys' },
  { label: '查看 API 文档', url: 'https://api-docs.deepseek.com/zh-cn/' },
];

// The provider's pages open outside the program; a browsing context is the fallback.
export function useOpenLink(): (url: string) => Promise<void> {
  const { setToast } = useShell();
  return async (url: string) => {
    try {
      await invoke('open_external_url', { url });
    } catch {
      try {
        window.open(url, '_blank', 'noopener,noreferrer');
      } catch {
        setToast({ kind: 'error', text: '无法打开链接，请手动复制到浏览器。' });
      }
    }
  };
}

export function AiTab() {
  const { aiModule, refreshAiModule, setToast } = useShell();
  const [config, setConfig] = useState<AiConfigurationView>(ASSUMED_AI_CONFIGURATION);
  const [apiKey, setApiKey] = useState('');
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState(false);
  const [connection, setConnection] = useState<ConnectionStatus | null>(null);
  const [uninstalling, setUninstalling] = useState(false);
  const alive = useRef(true);
  // A later answer wins: the first read must not undo a model chosen meanwhile.
  const configSeq = useRef(0);
  const showConfig = (seq: number, view: AiConfigurationView) => {
    if (alive.current && seq === configSeq.current) setConfig(view);
  };
  const openLink = useOpenLink();
  const module = aiModuleView(aiModule);

  useEffect(() => {
    alive.current = true;
    const seq = ++configSeq.current;
    invoke<AiConfigurationView>('ai_configuration')
      .then((view) => showConfig(seq, view))
      .catch(() => undefined);
    void refreshAiModule();
    return () => {
      alive.current = false;
    };
    // Once when the tab opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const chooseModel = async (model: string) => {
    const seq = ++configSeq.current;
    try {
      showConfig(seq, await invoke<AiConfigurationView>('ai_select_model', { model }));
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
    }
  };

  const typed = apiKey.trim();
  const check = async () => {
    if (typed === '' && !config.configured) {
      setToast({ kind: 'info', text: '请先输入 DeepSeek API Key' });
      return;
    }
    setChecking(true);
    try {
      const status = await invoke<ConnectionStatus>('ai_check_deepseek_connection', { apiKey: typed === '' ? null : typed });
      const seq = ++configSeq.current;
      const view = await invoke<AiConfigurationView>('ai_configuration').catch(() => null);
      if (!alive.current) return;
      if (view) showConfig(seq, view);
      setConnection(status);
      setChecked(true);
      setApiKey('');
      setToast(
        status.isAvailable
          ? { kind: 'success', text: 'DeepSeek 连接正常，账户余额可用' }
          : { kind: 'success', text: 'DeepSeek 连接正常，但账户余额不可用' },
      );
    } catch (e) {
      if (alive.current) {
        setConnection(null);
        setChecked(false);
      }
      setToast({ kind: 'error', text: errorText(e) });
    } finally {
      if (alive.current) setChecking(false);
    }
  };

  const uninstall = async () => {
    if (!window.confirm('将删除本机 AI 运行库。课表等功能不受影响。之后若要再装，请重新运行安装包并选「是」。是否继续？')) return;
    setUninstalling(true);
    try {
      await invoke('ai_module_uninstall');
      await refreshAiModule();
      setToast({ kind: 'success', text: '已卸载 AI 运行库' });
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
    } finally {
      if (alive.current) setUninstalling(false);
    }
  };

  const balances: Balance[] = connection?.balances ?? [];

  return (
    <div className="settings-cards">
      {module.filesPresent ? (
        <section className="settings-card">
          <h2 className="settings-card__title">旧版 Qwen-Agent 运行库</h2>
          <p className="settings-card__text">
            1.2.10 起安装包不再携带该运行库。可卸载以释放约 {runtimeSizeText(module.runtimeBytes)} 磁盘。
          </p>
          <div className="settings-actions">
            <button type="button" className="button" disabled={uninstalling} onClick={() => void uninstall()}>
              卸载以释放空间
            </button>
          </div>
        </section>
      ) : null}

      <section className="settings-card">
        <div className="settings-card__head">
          <h2 className="settings-card__title">DeepSeek API</h2>
          <span className="settings-card__badge" data-testid="ai-key-state">
            {config.configured ? `已保存 ${config.maskedApiKey || '••••••••'}` : '尚未配置'}
          </span>
        </div>
        <fieldset className="settings-models" aria-label="选择 DeepSeek 模型">
          <legend>选择 DeepSeek 模型</legend>
          {AI_MODELS.map((m) => (
            <label key={m.id} className="settings-model">
              <input
                type="radio"
                name="deepseek-model"
                value={m.id}
                checked={config.model === m.id}
                onChange={() => void chooseModel(m.id)}
              />
              <span className="settings-model__label">{m.label}</span>
              <span className="settings-model__id">{m.id}</span>
            </label>
          ))}
        </fieldset>
        <label className="settings-field">
          <span>DeepSeek API Key</span>
          <input
            type="password"
            aria-label="DeepSeek API Key"
            autoComplete="off"
            placeholder={config.maskedApiKey || 'sk-…'}
            value={apiKey}
            onChange={(e) => setApiKey(e.target.value)}
          />
        </label>
        <div className="settings-balances" data-testid="ai-balances">
          {balances.length > 0 ? (
            balances.map((b) => (
              <div key={b.currency} className="settings-balance">
                <strong>
                  {currencySign(b.currency)} {b.totalBalance}
                </strong>
                <small>
                  充值 {b.toppedUpBalance} · 赠金 {b.grantedBalance}
                </small>
              </div>
            ))
          ) : (
            <div className="settings-balance">
              <strong>{checked && connection?.connected ? '已连接' : '账户余额'}</strong>
              <small>{checked ? '暂无余额数据' : '检测连通性后显示'}</small>
            </div>
          )}
        </div>
        <div className="settings-actions">
          <button
            type="button"
            className="button button--primary"
            disabled={checking || (typed === '' && !config.configured)}
            onClick={() => void check()}
          >
            {checking ? '正在检测…' : '检测连通性'}
          </button>
        </div>
      </section>

      <section className="settings-card">
        <h2 className="settings-card__title">如何获取 DeepSeek API Key</h2>
        <ol className="settings-steps">
          <li>打开 DeepSeek 开放平台，注册或登录账号。</li>
          <li>在控制台的“API Keys”页面点击“创建 API Key”，为它起一个便于识别的名称。</li>
          <li>复制新生成的以 sk- 开头的密钥（它只显示一次）。</li>
          <li>把密钥粘贴到上方“DeepSeek API Key”输入框，点击“检测连通性”完成保存。</li>
        </ol>
        <p className="settings-card__text settings-card__warn">API Key 相当于账户密码，请勿发给他人或粘贴到公开场合。</p>
        <div className="settings-actions">
          {PROVIDER_LINKS.map((l) => (
            <button key={l.url} type="button" className="button" onClick={() => void openLink(l.url)}>
              {l.label}
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}
