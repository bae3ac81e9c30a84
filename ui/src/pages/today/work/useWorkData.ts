// The work records and the term's non-teaching records of the open workspace, loaded in
// the today page's side panel and replaced after every save.
import { useCallback, useEffect, useRef, useState } from 'react';
import { dateKey } from '../../../documents/calendarDates';
import {
  NonTeachingStore,
  WorkRecordStore,
  emptyWorkDocument,
  sortNonTeaching,
  termOf,
  type NonTeachingForm,
  type NonTeachingRecord,
  type WorkRecordsDocument,
} from '../../../documents/workRecords';
import { invoke, listen, stopLater } from '../../../shell/bridge';
import { errorText } from '../../../shell/errorText';
import { useShell } from '../../../shell/ShellContext';

export const workStore = new WorkRecordStore({ invoke });
export const nonTeachingStore = new NonTeachingStore({ invoke });

export interface WorkData {
  doc: WorkRecordsDocument;
  nonTeaching: NonTeachingRecord[];
  saveDoc: (doc: WorkRecordsDocument) => Promise<void>;
  saveNonTeaching: (form: NonTeachingForm, editingId: string | null) => Promise<NonTeachingRecord>;
  deleteNonTeaching: (id: string) => Promise<void>;
}

export function useWorkData(): WorkData {
  const { workspace, setToast } = useShell();
  const [doc, setDoc] = useState<WorkRecordsDocument>(emptyWorkDocument);
  const [nonTeaching, setNonTeaching] = useState<NonTeachingRecord[]>([]);
  const workspaceId = workspace?.id ?? null;
  const current = useRef(workspaceId);
  current.current = workspaceId;

  // Loads both; reports each failure as asked, or hands them to the caller.
  const loadAll = useCallback(
    async (mode: 'open' | 'quiet' | 'sync') => {
      const forWorkspace = current.current;
      if (!forWorkspace) return;
      const term = termOf(dateKey(new Date()));
      const [work, log] = await Promise.allSettled([workStore.load(), nonTeachingStore.listBetween(term.start, term.end)]);
      if (current.current !== forWorkspace) return;
      if (work.status === 'fulfilled') setDoc(work.value);
      if (log.status === 'fulfilled') setNonTeaching(log.value);
      const failure = work.status === 'rejected' ? work.reason : log.status === 'rejected' ? log.reason : null;
      if (mode === 'open') {
        if (work.status === 'rejected') setToast({ kind: 'error', text: `工作记录加载失败：${errorText(work.reason)}` });
        else if (log.status === 'rejected') setToast({ kind: 'error', text: `非教学记录加载失败：${errorText(log.reason)}` });
      } else if (mode === 'sync') {
        setToast(
          failure === null
            ? { kind: 'success', text: '手机工作记录已同步' }
            : { kind: 'error', text: `工作记录同步刷新失败：${errorText(failure)}` },
        );
      }
    },
    [setToast],
  );

  useEffect(() => {
    setDoc(emptyWorkDocument());
    setNonTeaching([]);
    if (workspaceId) void loadAll('open');
  }, [workspaceId, loadAll]);

  useEffect(() => {
    const onPlatform = () => void loadAll('quiet');
    window.addEventListener('quorvane:platform-data-changed', onPlatform);
    const stop = stopLater(
      listen<unknown>('mobile-sync-changed', (e) => {
        if (e.payload === 'data') void loadAll('sync');
      }),
    );
    return () => {
      stop();
      window.removeEventListener('quorvane:platform-data-changed', onPlatform);
    };
  }, [loadAll]);

  const saveDoc = useCallback(async (next: WorkRecordsDocument) => {
    setDoc(await workStore.save(next));
  }, []);

  const saveNonTeaching = useCallback(async (form: NonTeachingForm, editingId: string | null) => {
    const saved = editingId ? await nonTeachingStore.update(editingId, form) : await nonTeachingStore.create(form);
    setNonTeaching((list) => sortNonTeaching([saved, ...list.filter((r) => r.id !== saved.id)]));
    return saved;
  }, []);

  const deleteNonTeaching = useCallback(async (id: string) => {
    await nonTeachingStore.delete(id);
    setNonTeaching((list) => list.filter((r) => r.id !== id));
  }, []);

  return { doc, nonTeaching, saveDoc, saveNonTeaching, deleteNonTeaching };
}
