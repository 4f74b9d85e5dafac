// One model's limits page and usage history, and the changes to its limits.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useApiGet, useApiSend } from '../../api/hooks';
import { isHubFailure } from '../../api/request';
import { useToasts } from '../../toasts/Toasts';
import { useTaskRun } from '../../tasks/taskRunContext';
import { isEnding } from '../../tasks/taskStatus';
import { DEFAULT_LIMITS_QUERY, modelLimitsPagePath, modelLimitsPath, modelUsagePath, type LimitsQuery, type ModelLimits } from './usage';

export function useModelUsage(projectId: string, model: string | undefined) {
  // The page and sort belong to the model they were chosen for: another model starts afresh.
  const [chosen, setChosen] = useState<{ model: string | undefined; query: LimitsQuery }>({ model, query: DEFAULT_LIMITS_QUERY });
  const query = chosen.model === model ? chosen.query : DEFAULT_LIMITS_QUERY;
  const setQuery = useCallback((change: (q: LimitsQuery) => LimitsQuery) => setChosen((c) => ({ model, query: change(c.model === model ? c.query : DEFAULT_LIMITS_QUERY) })), [model]);

  const limits = useApiGet<ModelLimits>(model ? modelLimitsPagePath(projectId, model, query) : null);
  const history = useApiGet<unknown>(model ? modelUsagePath(projectId, model) : null);
  const readLimits = limits.sendRequest;
  const readHistory = history.sendRequest;

  // A local run of this project that finishes changes the counts.
  const { taskStatus } = useTaskRun();
  const finishedHere = isEnding(taskStatus.status) && taskStatus.projectId === projectId;
  const before = useRef(finishedHere);
  useEffect(() => {
    if (finishedHere && !before.current && model) {
      void readLimits();
      void readHistory();
    }
    before.current = finishedHere;
  }, [finishedHere, model, readLimits, readHistory]);

  const post = useSender(
    'POST',
    (body) => ((body as { modellerUsername?: string } | null)?.modellerUsername ? 'Custom usage limit updated' : 'Default usage limit updated'),
    'There was error while changing limit',
  );
  const remove = useSender('DELETE', () => 'Limits removed successfully', 'There was error removing the limits');
  const { run: runPost } = post;
  const { run: runRemove } = remove;

  /** Posts a default limit (no user) or a custom one and reads the limits again; true when the hub took it. */
  const setLimit = useCallback(
    async (limit: number, modellerUsername?: string) => {
      if (!model) return false;
      const ok = await runPost(modelLimitsPath(projectId, model), modellerUsername === undefined ? { limit } : { limit, modellerUsername });
      if (ok) void readLimits();
      return ok;
    },
    [model, projectId, runPost, readLimits],
  );

  /** Removes the default and every custom limit, then reads the limits again. */
  const removeAllLimits = useCallback(async () => {
    if (!model) return false;
    const ok = await runRemove(modelLimitsPath(projectId, model), { defaultLimit: true, customLimits: 'all' });
    void readLimits();
    return ok;
  }, [model, projectId, runRemove, readLimits]);

  return { query, setQuery, limits, history, setLimit, settingLimit: post.isLoading, removeAllLimits, removingLimits: remove.isLoading };
}

/**
 * A send whose call answers whether the hub took it, with its success or error toast; a 2xx
 * answer holding the hub's refusal counts as refused.
 */
function useSender(method: 'POST' | 'DELETE', successText: (body: unknown) => string, errorText: string) {
  const { addSuccessToast, addErrorToast } = useToasts();
  const texts = useRef({ successText, errorText });
  useEffect(() => {
    texts.current = { successText, errorText };
  });
  const succeeded = useRef(false);
  const send = useApiSend<unknown>({
    method,
    onSuccess: (answer) => {
      succeeded.current = !isHubFailure(answer);
    },
  });
  const { sendRequest } = send;
  const run = useCallback(
    async (url: string, body: unknown) => {
      succeeded.current = false;
      await sendRequest(url, body);
      if (succeeded.current) addSuccessToast(texts.current.successText(body));
      else addErrorToast(texts.current.errorText);
      return succeeded.current;
    },
    [sendRequest, addSuccessToast, addErrorToast],
  );
  return { run, isLoading: send.isLoading };
}
