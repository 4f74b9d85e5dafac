// Epic's dynamic client registration: an RS384 key pair made here, registered with the access
// token of a login, and client assertions signed with it for the jwt-bearer grant. The signing
// library loads on first use.
import type { Fetcher } from '../api/proxiedFetch';
import { logger } from '../telemetry/logger';
import { isRecord, nonBlankText } from './tokenHttp';
import type { EpicRegistration } from './types';

const ALG = 'RS384';
/** How long a client assertion is good for. */
export const ASSERTION_SECONDS = 4 * 60;

const jose = () => import('jose');

/** Signs the client assertion of a jwt-bearer request to `tokenUrl`. */
export async function signClientAssertion(registration: EpicRegistration, tokenUrl: string, now = Date.now()): Promise<string> {
  const { importJWK, SignJWT } = await jose();
  const key = await importJWK(registration.privateKey, ALG);
  const iat = Math.floor(now / 1000);
  return new SignJWT({})
    .setProtectedHeader({ alg: ALG, kid: registration.kid, typ: 'JWT' })
    .setSubject(registration.clientId)
    .setIssuer(registration.clientId)
    .setAudience(tokenUrl)
    .setJti(crypto.randomUUID())
    .setIssuedAt(iat)
    .setExpirationTime(iat + ASSERTION_SECONDS)
    .sign(key);
}

/**
 * Registers a new key pair at `url` under the software id `softwareId`; answers the record to
 * store, or null when the registration failed (logged).
 */
export async function registerEpicClient(fetcher: Fetcher, url: string, softwareId: string, accessToken: string): Promise<EpicRegistration | null> {
  try {
    const { exportJWK, generateKeyPair } = await jose();
    const pair = await generateKeyPair(ALG, { extractable: true });
    const kid = crypto.randomUUID();
    const publicKey = await exportJWK(pair.publicKey);
    const privateKey = await exportJWK(pair.privateKey);
    const response = await fetcher(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
      body: JSON.stringify({ software_id: softwareId, jwks: { keys: [{ ...publicKey, kid }] } }),
    });
    if (!response.ok) {
      logger.error('Epic dynamic client registration failed', { status: response.status, statusText: response.statusText });
      return null;
    }
    const answer: unknown = await response.json();
    if (!isRecord(answer) || !nonBlankText(answer.client_id)) {
      logger.error('Epic dynamic client registration response missing client_id');
      return null;
    }
    return { clientId: answer.client_id, kid, publicKey: { ...publicKey, kty: publicKey.kty ?? 'RSA' }, privateKey: { ...privateKey, kty: privateKey.kty ?? 'RSA' } };
  } catch (error) {
    logger.error('Error registering Epic dynamic client', undefined, error);
    return null;
  }
}
