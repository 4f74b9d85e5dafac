// The History tab's reads: the first 100 actions when it opens, each further 100 only when paging
// needs them. Kept out of the shared request cache: pages are never read again on focus or
// reconnect, and reading a later page never reads the first one again.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isHubFailure } from '../../api/request';
import { useHubCaller } from '../../tasks/hub';
import { actionsPath, initialHistory, needsNextRead, withPage, type ActionsPage, type HistoryState } from './historyPaging';

export function useProjectHistory(projectId: string) {
  const hub = useHubCaller();
  const [state, setState] = useState<HistoryState>(initialHistory);
  const [page, setPage] = useState(1);
  // The state the callbacks decide on: changed only together with the rendered one.
  const latest = useRef<HistoryState>(state);
  const update = useCallback((change: (state: HistoryState) => HistoryState) => {
    latest.current = change(latest.current);
    setState(latest.current);
  }, []);

  const read = useCallback(
    async (cursor?: string) => {
      update((s) => ({ ...s, reading: true, error: undefined }));
      const answer = await hub<ActionsPage>('GET', actionsPath(projectId, cursor)).catch(() => ({ ok: false, status: 0, data: undefined }));
      if (!answer.ok || isHubFailure(answer.data)) {
        const text = isHubFailure(answer.data) ? answer.data.errorMessage : `HTTP ${answer.status}`;
        update((s) => ({ ...s, reading: false, error: text }));
        return;
      }
      update((s) => withPage(s, answer.data ?? {}));
    },
    [hub, projectId, update],
  );

  const started = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (started.current === projectId) return;
    started.current = projectId;
    update(() => initialHistory());
    setPage(1);
    void read();
  }, [projectId, read, update]);

  const goToPage = useCallback(
    (next: number) => {
      setPage(next);
      if (needsNextRead(latest.current, next)) void read(latest.current.cursor);
    },
    [read],
  );

  return { state, page, goToPage };
}
