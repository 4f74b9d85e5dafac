// The first requests after sign-in: the hub's claim of the account, and the link of a second
// sign-in provider's account. Their failures are not shown to the user.
import { useEffect } from 'react';
import { useApiSend } from '../api/hooks';
import { directFetch, userAgent as productUserAgent, type Fetcher } from '../api/proxiedFetch';
import { requestHeaders } from '../api/urls';
import { useConfig } from '../config/ConfigProvider';
import { logger } from '../telemetry/logger';
import { useIdentity, useSession } from './AuthProvider';

let claimSent = false;
const linked = new Set<string>();
const linking = new Set<string>();

export function resetFirstCalls(): void {
  claimSent = false;
  linked.clear();
  linking.clear();
}

export interface LinkSsoAccount {
  primaryUserId?: string;
  secondaryUserId?: string;
  secondaryProvider?: string;
}

export function needsLink(claim: LinkSsoAccount | undefined): claim is Required<LinkSsoAccount> {
  return !!claim?.primaryUserId && !!claim.secondaryUserId && !!claim.secondaryProvider && claim.primaryUserId !== claim.secondaryUserId;
}

/**
 * POST /api/link-connection without the proxy: once per user per run, or until it succeeds
 * (not again at every token refresh).
 */
export async function linkConnection(hubUrl: string, userId: string, token: string, agent: string, fetcher: Fetcher = directFetch): Promise<void> {
  if (linked.has(userId) || linking.has(userId)) return;
  linking.add(userId);
  try {
    const response = await fetcher(`${hubUrl}/api/link-connection`, { method: 'POST', headers: requestHeaders({ authToken: token, userAgent: agent, method: 'POST' }) });
    await response.body?.cancel().catch(() => undefined);
    if (response.ok) linked.add(userId);
    else logger.warn(`Linking the sign-in accounts failed: HTTP ${response.status}`);
  } catch (failure) {
    logger.warn('Linking the sign-in accounts failed', undefined, failure);
  } finally {
    linking.delete(userId);
  }
}

export function useFirstCalls(): void {
  const { user } = useIdentity();
  const session = useSession();
  const { hubUrl, settings } = useConfig();
  const ns = settings.identity.claimNamespace;
  const claim = useApiSend({ url: '/api/claim', method: 'GET' });
  const sendClaim = claim.sendRequest;
  const metadata = user?.[`${ns}app-metadata`] as { account_is_linked_to_emails?: unknown } | undefined;
  const needsClaim = !!user && metadata?.account_is_linked_to_emails !== true;
  useEffect(() => {
    if (needsClaim && session.token && !claimSent) {
      claimSent = true;
      void sendClaim();
    }
  }, [needsClaim, session.token, sendClaim]);

  const link = (user?.[`${ns}link-sso-account`] ?? user?.['link-sso-account']) as LinkSsoAccount | undefined;
  const agent = productUserAgent();
  const userId = session.userId;
  const token = session.token;
  const wanted = needsLink(link);
  useEffect(() => {
    if (wanted && token && userId && agent) void linkConnection(hubUrl, userId, token, agent);
  }, [wanted, token, userId, agent, hubUrl]);
}
