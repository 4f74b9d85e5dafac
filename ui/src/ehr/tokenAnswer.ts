// The answer to the orchestrator's `ehrToken` request: the held token while it is good, a
// refreshed one after its expiry, or why there is none. The token itself never reaches a log line.
import { invoke } from '../bridge';
import { errorText, logger } from '../telemetry/logger';
import type { EhrToken, RefreshResult, TokenAnswer } from './types';

export interface TokenSource {
  currentToken: EhrToken | null;
  scheduledJobId: string | null;
  /** The refresh-event handling; undefined when nothing could be refreshed. */
  refresh(): Promise<RefreshResult | undefined>;
}

const fromRefresh = (result: RefreshResult | undefined): TokenAnswer => {
  if (!result) return { error: 'EHR token refresh failed', errorType: 'ehr_error' };
  if (!result.ok) return { error: result.error, errorType: result.errorType };
  return { token: result.token.accessToken, expiry: result.token.expiresAt.toISOString() };
};

export async function answerEhrTokenRequest(source: TokenSource, now = Date.now()): Promise<TokenAnswer> {
  const held = source.currentToken;
  logger.info('Returning the EHR token and its expiry to the orchestrator', { expiry: held ? held.expiresAt.toISOString() : null });
  let answer: TokenAnswer;
  if (held && held.expiresAt.getTime() <= now) {
    logger.info('Orchestrator requested EHR token but token is expired, refreshing...');
    try {
      answer = fromRefresh(await source.refresh());
    } catch (error) {
      logger.error('EHR token refresh failed', undefined, error);
      answer = { error: errorText(error), errorType: 'internal_error' };
    }
  } else if (held?.accessToken) {
    answer = { token: held.accessToken, expiry: held.expiresAt.toISOString() };
  } else {
    answer = { error: 'No EHR token available', errorType: 'ehr_error' };
  }
  const jobId = source.scheduledJobId;
  if (jobId) {
    void invoke('check_when_job_next_runs', { scheduledJobId: jobId }).then(
      (next) => logger.info(`Next token refresh scheduled for: ${next}`),
      (error: unknown) => logger.warn(`Could not read when the EHR token refresh runs next: ${errorText(error)}`),
    );
  }
  return answer;
}

export const NOT_CONFIGURED: TokenAnswer = { error: 'EHR not configured for this app', errorType: 'not_configured' };
export const NOT_VERIFIED: TokenAnswer = { error: 'The orchestrator has not been verified', errorType: 'internal_error' };
