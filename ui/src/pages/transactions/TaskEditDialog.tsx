// The task dialog of the today page's week list ("编辑待办"): content, the stored
// description as it is, the due time, a related file, sub-items and the material
// checklist of a material-submission task.
import { useEffect, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { invoke, openDialog } from '../../shell/bridge';
import { useShell } from '../../shell/ShellContext';
import type { TaskRecord } from '../../shell/shellOps';
import { dueAtFromDateTimeField, localDateTimeField } from './quickAdd';
import { useLaterFocus } from './useLaterFocus';
import './transactions.css';

interface Subitem {
  id: string;
  content: string;
  isDone: boolean;
}

interface Material {
  id: string;
  name: string;
  isReady: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function TaskEditDialog({ task, onClose }: { task: TaskRecord; onClose: () => void }) {
  const { act, busy, setToast } = useShell();
  const [content, setContent] = useState(text(task.content));
  const [description, setDescription] = useState(text(task.description));
  const [due, setDue] = useState(localDateTimeField(text(task.dueAt)));
  const [file, setFile] = useState('');
  const [checklist, setChecklist] = useState(task.isMaterialSubmission === true);
  const [subitems, setSubitems] = useState<Subitem[]>([]);
  const [materials, setMaterials] = useState<Material[]>([]);
  const [newSubitem, setNewSubitem] = useState('');
  const [newMaterial, setNewMaterial] = useState('');
  const contentRef = useLaterFocus<HTMLInputElement>();

  const readSubitems = async () => setSubitems(await invoke<Subitem[]>('task_subitem_list', { taskId: task.id }));
  const readMaterials = async () => setMaterials(await invoke<Material[]>('task_material_list', { taskId: task.id }));

  useEffect(() => {
    readMaterials().catch(() => undefined);
    readSubitems().catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [task.id]);

  const save = async () => {
    if (content.trim() === '') {
      setToast({ kind: 'info', text: '待办内容不能为空' });
      return;
    }
    const dueAt = dueAtFromDateTimeField(due);
    const ok = await act('更新待办', async () => {
      await invoke('task_update', {
        id: task.id,
        content: content.trim(),
        description: description === '' ? null : description,
        dueAt,
        isMaterialSubmission: checklist,
      });
      if (dueAt) await invoke('reminder_schedule', { targetType: 'task', targetId: task.id, scheduledAt: dueAt });
      else await invoke('reminder_cancel', { targetType: 'task', targetId: task.id });
      if (file !== '') await invoke('attachment_add', { sourcePath: file, ownerType: 'task', ownerId: task.id });
    });
    if (ok) onClose();
  };

  const pickFile = async () => {
    const picked = await openDialog({ title: '选择待办相关文件' }).catch(() => null);
    if (typeof picked === 'string') setFile(picked);
  };

  const addSubitem = async () => {
    const value = newSubitem.trim();
    if (value === '') return;
    const ok = await act(
      '添加子项',
      async () => {
        await invoke('task_subitem_add', { taskId: task.id, content: value });
        await readSubitems();
      },
      false,
    );
    if (ok) setNewSubitem('');
  };

  const addMaterial = async () => {
    const value = newMaterial.trim();
    if (value === '') return;
    const ok = await act('添加材料', async () => {
      await invoke('task_material_add', { taskId: task.id, name: value, note: null });
      await readMaterials();
    });
    if (ok) setNewMaterial('');
  };

  const markSubmitted = async () => {
    const ok = await act('标记已提交', () => invoke('task_set_status', { id: task.id, status: 'completed' }));
    if (ok) onClose();
  };

  return (
    <Dialog title="编辑待办" onClose={onClose} className="tx-dialog tx-dialog--wide">
      <div className="tx-form">
        <label className="tx-form__field">
          <span>待办内容（必填）</span>
          <input ref={contentRef} value={content} onChange={(e) => setContent(e.target.value)} />
        </label>
        <label className="tx-form__field">
          <span>短备注</span>
          <textarea rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <label className="tx-form__field">
          <span>截止时间（到时弹窗提醒）</span>
          <input type="datetime-local" value={due} onChange={(e) => setDue(e.target.value)} />
        </label>
        <div className="tx-form__field">
          <span>相关文件</span>
          <div className="tx-form__row">
            <input readOnly value={file} placeholder="可选；将复制到平台附件目录" aria-label="相关文件" />
            <button type="button" className="button" onClick={() => void pickFile()}>
              选择
            </button>
          </div>
        </div>
        <label className="tx-form__check">
          <input type="checkbox" checked={checklist} onChange={(e) => setChecklist(e.target.checked)} />
          <span>启用材料报送清单</span>
        </label>

        <section className="tx-form__files">
          <strong>子项</strong>
          <div className="tx-form__row">
            <input
              className="tx-form__grow"
              value={newSubitem}
              placeholder="添加子项"
              aria-label="添加子项"
              onChange={(e) => setNewSubitem(e.target.value)}
            />
            <button type="button" className="button" onClick={() => void addSubitem()}>
              添加
            </button>
          </div>
          <ul className="tx-checklist">
            {subitems.map((s) => (
              <li key={s.id}>
                <label className="tx-form__check">
                  <input
                    type="checkbox"
                    checked={s.isDone}
                    onChange={() =>
                      void act('更新子项', async () => {
                        await invoke('task_subitem_set_done', { id: s.id, isDone: !s.isDone });
                        await readSubitems();
                      })
                    }
                  />
                  <span>{s.content}</span>
                </label>
                <button
                  type="button"
                  className="tx-link tx-link--danger"
                  onClick={() =>
                    void act('删除子项', () => invoke('task_subitem_delete', { id: s.id })).then(
                      (ok) => ok && setSubitems((list) => list.filter((x) => x.id !== s.id)),
                    )
                  }
                >
                  删除
                </button>
              </li>
            ))}
          </ul>
        </section>

        {checklist ? (
          <section className="tx-form__files">
            <strong>材料清单</strong>
            <div className="tx-form__row">
              <input
                className="tx-form__grow"
                value={newMaterial}
                placeholder="材料名称"
                aria-label="材料名称"
                onChange={(e) => setNewMaterial(e.target.value)}
              />
              <button type="button" className="button" onClick={() => void addMaterial()}>
                添加
              </button>
            </div>
            <ul className="tx-checklist">
              {materials.map((m) => (
                <li key={m.id}>
                  <label className="tx-form__check">
                    <input
                      type="checkbox"
                      checked={m.isReady}
                      onChange={() =>
                        void act('更新材料', async () => {
                          await invoke('task_material_set_ready', { id: m.id, isReady: !m.isReady });
                          await readMaterials();
                        })
                      }
                    />
                    <span>{m.name}</span>
                  </label>
                  <button
                    type="button"
                    className="tx-link tx-link--danger"
                    onClick={() =>
                      void act('删除材料', () => invoke('task_material_delete', { id: m.id })).then(
                        (ok) => ok && setMaterials((list) => list.filter((x) => x.id !== m.id)),
                      )
                    }
                  >
                    删除
                  </button>
                </li>
              ))}
            </ul>
          </section>
        ) : null}
      </div>
      <div className="tx-dialog__actions">
        {checklist ? (
          <button type="button" className="button" disabled={busy} onClick={() => void markSubmitted()}>
            标记已提交
          </button>
        ) : null}
        <button type="button" className="button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={busy} onClick={() => void save()}>
          保存
        </button>
      </div>
    </Dialog>
  );
}
