// The dialogs of the profile page: common items, an experience record, the material
// package builder.
import { useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import {
  CERTIFICATE_CATEGORIES,
  EXPERIENCE_KINDS,
  buildRecord,
  formOf,
  isAwardKind,
  kindLabel,
  toggleIn,
  type CommonInfoItem,
  type ExperienceForm,
  type ExperienceKind,
  type PackageSelection,
  type PersonalExperience,
} from './profileModel';

export function CommonInfoDialog({
  items,
  onSave,
  onClose,
}: {
  items: CommonInfoItem[];
  onSave: (items: CommonInfoItem[]) => Promise<boolean>;
  onClose: () => void;
}) {
  const [rows, setRows] = useState<CommonInfoItem[]>(() => items.map((i) => ({ ...i })));
  const [saving, setSaving] = useState(false);
  const change = (id: string, changes: Partial<CommonInfoItem>) => setRows((r) => r.map((i) => (i.id === id ? { ...i, ...changes } : i)));
  const save = async () => {
    setSaving(true);
    const kept = rows.filter((r) => r.label.trim() !== '').map((r) => ({ ...r, label: r.label.trim(), value: r.value.trim() }));
    const ok = await onSave(kept);
    setSaving(false);
    if (ok) onClose();
  };
  return (
    <Dialog title="编辑常用信息" onClose={onClose} className="profile-dialog profile-dialog--wide">
      <p className="profile-dialog__intro">字段和值会保存在本地工作区；敏感字段可在页面中点击显示或隐藏。</p>
      <div className="profile-edit-rows">
        {rows.map((r) => (
          <div key={r.id} className="profile-edit-row">
            <input aria-label="字段名称" value={r.label} onChange={(e) => change(r.id, { label: e.target.value })} />
            <input aria-label="字段内容" value={r.value} onChange={(e) => change(r.id, { value: e.target.value })} />
            <label className="profile-edit-row__sensitive">
              <input type="checkbox" checked={r.sensitive} onChange={(e) => change(r.id, { sensitive: e.target.checked })} />
              敏感
            </label>
            <button type="button" className="profile-icon-button" aria-label={`删除${r.label}`} onClick={() => setRows((x) => x.filter((i) => i.id !== r.id))}>
              ×
            </button>
          </div>
        ))}
      </div>
      <div className="settings-actions profile-dialog__actions">
        <button
          type="button"
          className="button"
          onClick={() => setRows((x) => [...x, { id: crypto.randomUUID(), label: '自定义字段', value: '', sensitive: false }])}
        >
          添加自定义字段
        </button>
        <span className="profile-spacer" />
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={saving} onClick={() => void save()}>
          保存修改
        </button>
      </div>
    </Dialog>
  );
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="profile-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

export function ExperienceDialog({
  kind,
  record,
  onSave,
  onDelete,
  onClose,
}: {
  kind: ExperienceKind;
  record: PersonalExperience | null;
  onSave: (record: PersonalExperience) => Promise<boolean>;
  onDelete: (record: PersonalExperience) => Promise<boolean>;
  onClose: () => void;
}) {
  const [form, setForm] = useState<ExperienceForm>(() => formOf(record));
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const set = (changes: Partial<ExperienceForm>) => setForm((f) => ({ ...f, ...changes }));
  const input = (key: keyof ExperienceForm, label: string, type = 'text') => (
    <Field label={label}>
      <input
        type={type}
        aria-label={label}
        value={String(form[key])}
        disabled={key === 'endDate' && form.ongoing}
        onChange={(e) => set({ [key]: e.target.value })}
      />
    </Field>
  );
  const save = async () => {
    const built = buildRecord(kind, record?.id ?? crypto.randomUUID(), form);
    if (typeof built === 'string') {
      setProblem(built);
      return;
    }
    setProblem(null);
    setSaving(true);
    const ok = await onSave(built);
    setSaving(false);
    if (ok) onClose();
  };
  return (
    <Dialog title={`${record ? '编辑' : '新增'}${kindLabel(kind)}`} onClose={onClose} className="profile-dialog">
      <div className="profile-form">
        {kind === 'work' ? (
          <>
            {input('organizationName', '单位')}
            {input('roleOrSubject', '职务')}
          </>
        ) : null}
        {kind === 'education' ? (
          <>
            {input('schoolName', '学校')}
            {input('major', '专业')}
            {input('educationLevel', '学历')}
          </>
        ) : null}
        {isAwardKind(kind) ? (
          <>
            {input('title', '标题')}
            <Field label="级别">
              <select aria-label="级别" value={form.roleOrSubject} onChange={(e) => set({ roleOrSubject: e.target.value })}>
                <option value="">请选择</option>
                <option value="区级">区级</option>
                <option value="省级">省级</option>
                <option value="国家级">国家级</option>
              </select>
            </Field>
            {input('startDate', '获奖时间', 'month')}
            {input('organizationName', '颁发单位（可选）')}
            {kind === 'student' ? input('studentName', '获奖学生') : null}
          </>
        ) : (
          <>
            {input('startDate', '开始时间', 'month')}
            {input('endDate', '结束时间', 'month')}
            <label className="profile-check">
              <input type="checkbox" checked={form.ongoing} onChange={(e) => set({ ongoing: e.target.checked, endDate: e.target.checked ? '' : form.endDate })} />
              至今
            </label>
          </>
        )}
      </div>
      {problem ? (
        <p className="profile-problem" role="alert">
          {problem}
        </p>
      ) : null}
      <div className="settings-actions profile-dialog__actions">
        {record ? (
          <button
            type="button"
            className="button profile-danger"
            disabled={saving}
            onClick={() => void onDelete(record).then((ok) => ok && onClose())}
          >
            删除记录
          </button>
        ) : null}
        <span className="profile-spacer" />
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={saving} onClick={() => void save()}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

export const PACKAGE_NAME = '自定义材料包';

export function PackageDialog({
  items,
  fileCounts,
  result,
  onSavePlan,
  onExport,
  onClose,
}: {
  items: CommonInfoItem[];
  fileCounts: Record<string, number>;
  result: string | null;
  onSavePlan: (selection: PackageSelection) => Promise<boolean>;
  onExport: (selection: PackageSelection) => Promise<void>;
  onClose: () => void;
}) {
  const [selection, setSelection] = useState<PackageSelection>({ commonInfoIds: [], experienceKinds: [], certificateCategories: [] });
  const [working, setWorking] = useState(false);
  const toggle = (key: keyof PackageSelection, value: string) =>
    setSelection((s) => ({ ...s, [key]: toggleIn(s[key] as string[], value) }));
  const chip = (key: keyof PackageSelection, value: string, label: string) => {
    const on = (selection[key] as string[]).includes(value);
    return (
      <button key={value} type="button" className={`profile-chip${on ? ' profile-chip--on' : ''}`} aria-pressed={on} onClick={() => toggle(key, value)}>
        {label}
      </button>
    );
  };
  const run = async (work: () => Promise<unknown>) => {
    setWorking(true);
    try {
      await work();
    } finally {
      setWorking(false);
    }
  };
  return (
    <Dialog title={`创建材料包 · ${PACKAGE_NAME}`} onClose={onClose} className="profile-dialog profile-dialog--wide">
      <p className="profile-dialog__intro">空白起点：不预勾任何项，完全由您组合。</p>
      <div className="profile-suggest">
        <strong>本场景建议清单</strong>
        <ul>
          <li>自行勾选常用信息</li>
          <li>自行勾选经历类别</li>
          <li>自行勾选证件分类</li>
        </ul>
      </div>
      <section className="profile-pick">
        <h3>1. 选择常用信息</h3>
        <div className="profile-chips">{items.map((i) => chip('commonInfoIds', i.id, i.label))}</div>
      </section>
      <section className="profile-pick">
        <h3>2. 选择经历与成果</h3>
        <div className="profile-chips">{EXPERIENCE_KINDS.map((k) => chip('experienceKinds', k.id, k.label))}</div>
      </section>
      <section className="profile-pick">
        <h3>3. 选择证明材料</h3>
        <div className="profile-chips">
          {CERTIFICATE_CATEGORIES.map((c) => chip('certificateCategories', c.id, `${c.name}（${fileCounts[c.id] ?? 0}）`))}
        </div>
      </section>
      {result !== null ? (
        <div className="profile-result">
          <strong>材料包已生成</strong>
          <p>{result}</p>
        </div>
      ) : null}
      <div className="settings-actions profile-dialog__actions">
        <span className="profile-spacer" />
        <button
          type="button"
          className="button"
          disabled={working}
          onClick={() => void run(async () => (await onSavePlan(selection)) && onClose())}
        >
          保存材料包
        </button>
        <button type="button" className="button button--primary" disabled={working} onClick={() => void run(() => onExport(selection))}>
          生成 ZIP 材料包
        </button>
      </div>
    </Dialog>
  );
}
