// The user's log-collection preference on the hub ("/api/preferences") and its control, in two
// forms: full (the Diagnostics tab) and a one-time prompt (error toasts, the project page).
import { useCallback, useEffect, useRef, useState } from 'react';
import { Box, Skeleton, Tooltip, Typography } from '@mui/material';
import InfoOutlined from '@mui/icons-material/InfoOutlined';
import useSWR from 'swr';
import { useApiContext } from '../api/ApiProvider';
import { fetchForKey, readAuth, useTokenRule } from '../api/hooks';
import { errorLogLine, isHubFailure, RequestError, sendHttpRequest } from '../api/request';
import { apiUrl } from '../api/urls';
import { useConfig } from '../config/ConfigProvider';
import { useToasts } from '../toasts/Toasts';
import { Switch } from '../components/Misc';
import { clearLogNotices, PROMPT_SHOWN_KEY, useSessionFlag, writeSessionFlag } from './notices';

export interface UserPreferences {
  /** Absent while the user never chose. */
  autoLogCollectionEnabled?: boolean;
}

export const PREFERENCES_PATH = '/api/preferences';
export const PREFERENCE_TEXT = 'Automatically send us diagnostic logs when errors occur';
export const PREFERENCE_HELP = 'Help us debug issues faster. Logs may include system identifiers like usernames, or file paths.';
export const PROMPT_TOOLTIP = `${PREFERENCE_HELP} You can change this anytime in Settings.`;
export const TURNED_ON_TEXT = "We'll now send logs automatically when errors happen.";
export const TURNED_OFF_TEXT = "We'll stop sending logs automatically when errors happen.";
export const UPDATE_FAILED_TEXT = 'There was an error while updating your preferences';

const PREFERENCES_KEY = 'userPreferences';

export interface UserPreferencesState {
  /** null: the hub has none for this user yet (it answered 404). */
  data: UserPreferences | null | undefined;
  error: Error | undefined;
  isLoading: boolean;
  isUpdating: boolean;
  /** False while nobody is signed in: nothing is read or written. */
  signedIn: boolean;
  updateUserPreferences(values: UserPreferences): Promise<void>;
}

function preferencesOf(value: unknown): UserPreferences {
  if (typeof value !== 'object' || value === null) return {};
  const enabled = (value as { autoLogCollectionEnabled?: unknown }).autoLogCollectionEnabled;
  return typeof enabled === 'boolean' ? { autoLogCollectionEnabled: enabled } : {};
}

function readError(failure: unknown): Error {
  if (failure instanceof RequestError && isHubFailure(failure.info)) return new Error(failure.info.errorMessage);
  return failure instanceof Error ? failure : new Error(String(failure));
}

export function useUserPreferences(): UserPreferencesState {
  const config = useConfig();
  const context = useApiContext();
  const allowToken = useTokenRule();
  const toasts = useToasts();
  const url = apiUrl(config, 'hub', PREFERENCES_PATH);
  const token = context.session.authToken;
  // One key for every reader, so that an update shows everywhere at once.
  const key = token ? [PREFERENCES_KEY, url, token, context.session.userId ?? null] : null;
  const swr = useSWR<UserPreferences | null, Error>(
    key,
    async () => {
      try {
        const answer = await fetchForKey<unknown>([url, true, context.session, context.fetcher, context.userAgent, allowToken]);
        if (isHubFailure(answer)) throw new Error(answer.errorMessage);
        return preferencesOf(answer);
      } catch (failure) {
        // No preferences yet: neither data nor an error.
        if (failure instanceof RequestError && failure.status === 404) return null;
        throw readError(failure);
      }
    },
    { shouldRetryOnError: false },
  );
  const { mutate } = swr;
  const [isUpdating, setIsUpdating] = useState(false);
  const current = useRef(swr.data);
  useEffect(() => {
    current.current = swr.data;
  }, [swr.data]);

  const updateUserPreferences = useCallback(
    async (values: UserPreferences) => {
      const wasOn = current.current?.autoLogCollectionEnabled === true;
      setIsUpdating(true);
      try {
        const auth = await readAuth(context.session);
        const answer = await sendHttpRequest<unknown>({ fetcher: context.fetcher, url, method: 'PUT', body: JSON.stringify(values), userAgent: context.userAgent, auth });
        if (!answer.ok || isHubFailure(answer.data)) throw new Error(isHubFailure(answer.data) ? answer.data.errorMessage : `HTTP ${answer.status}`);
        // The answer replaces the cached preferences; nothing is fetched again.
        const next = typeof answer.data === 'object' && answer.data !== null ? preferencesOf(answer.data) : { ...current.current, ...values };
        await mutate(next, { revalidate: false });
        toasts.addSuccessToast(wasOn ? TURNED_OFF_TEXT : TURNED_ON_TEXT);
      } catch (failure) {
        context.errorLogger(
          errorLogLine({ method: 'PUT', error: readError(failure).message, url, userId: context.session.userId, username: context.session.username }),
        );
        toasts.addErrorToast(UPDATE_FAILED_TEXT);
      } finally {
        setIsUpdating(false);
      }
    },
    [context, url, mutate, toasts],
  );

  return { data: swr.data, error: swr.error, isLoading: swr.isLoading, isUpdating, signedIn: !!token, updateUserPreferences };
}

function PreferenceSwitch({ preferences }: { preferences: UserPreferencesState }) {
  const { data, isLoading, isUpdating, updateUserPreferences } = preferences;
  if (isLoading) return <Skeleton variant="rounded" width={40} height={24} data-testid="preference-loading" />;
  const on = data?.autoLogCollectionEnabled === true;
  return (
    <Switch
      checked={on}
      disabled={isUpdating}
      label={PREFERENCE_TEXT}
      onChange={() => {
        clearLogNotices();
        void updateUserPreferences({ autoLogCollectionEnabled: !on });
      }}
    />
  );
}

/** The full form: the text, its help below, the switch at the right, a reading error. */
export function LogCollectionPreference() {
  const preferences = useUserPreferences();
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 }}>
      <Box>
        <Typography>{PREFERENCE_TEXT}</Typography>
        <Typography variant="body2" color="text.secondary">
          {PREFERENCE_HELP}
        </Typography>
        {preferences.error && (
          <Typography variant="body2" color="error" role="alert">
            {preferences.error.message}
          </Typography>
        )}
      </Box>
      <PreferenceSwitch preferences={preferences} />
    </Box>
  );
}

/**
 * The one-time prompt: only while the user never chose and the prompt was not shown in this
 * session; when it goes while the choice is still open, it is not offered again this session.
 */
export function LogCollectionPrompt() {
  const preferences = useUserPreferences();
  const promptShown = useSessionFlag(PROMPT_SHOWN_KEY);
  const unset = preferences.signedIn && !preferences.isLoading && !preferences.error && preferences.data?.autoLogCollectionEnabled === undefined;
  const visible = unset && !promptShown;
  const seen = useRef({ shown: false, unset });
  useEffect(() => {
    seen.current = { shown: seen.current.shown || visible, unset };
  }, [visible, unset]);
  useEffect(
    () => () => {
      if (seen.current.shown && seen.current.unset) writeSessionFlag(PROMPT_SHOWN_KEY, true);
    },
    [],
  );
  if (!visible) return null;
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }} data-testid="log-collection-prompt">
      <PreferenceSwitch preferences={preferences} />
      <Typography variant="body2">{PREFERENCE_TEXT}</Typography>
      <Tooltip title={PROMPT_TOOLTIP}>
        <InfoOutlined fontSize="small" color="action" aria-label={PROMPT_TOOLTIP} tabIndex={0} />
      </Tooltip>
    </Box>
  );
}
