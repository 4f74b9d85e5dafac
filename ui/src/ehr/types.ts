// The EHR connection's records: the standalone configuration and its debug settings (feature
// flags), the token the interface keeps, the answers to the orchestrator's token requests, the
// Epic client registration and the EHR settings record of the local pod configuration.
import { z } from '../config/zod';

export type { EhrKind } from '../frame/slots';

/** The vendors of a SMART on FHIR connection (`provider`). */
export const SMART_VENDORS = [
  'nextech intellechartpro r4',
  'smarthealthit r4',
  'epic r4',
  'modmed r4',
  'generic r4',
  'advancedmd r4',
] as const;
export type SmartVendor = (typeof SMART_VENDORS)[number];
export const NEXTGEN_ENTERPRISE = 'nextgen enterprise';

/** The feature flag `ehrAuthenticationConfig` when it is configured. */
export const standaloneConfigSchema = z.object({
  provider: z.string(),
  name: z.string(),
  clientId: z.string().min(1),
  secret: z.string().optional(),
  authorizationUrl: z.url(),
  tokenUrl: z.url(),
  audience: z.string(),
  smartScopes: z.string(),
  dynamicClientRegistrationUrl: z.url().optional(),
  listResourceIds: z.array(z.string()).optional(),
});
export type StandaloneConfig = z.infer<typeof standaloneConfigSchema>;

/** The feature flag `ehrAuthenticationDebug`. */
export const debugConfigSchema = z.object({
  debugLogging: z.boolean().optional(),
  additionalSearchParams: z.record(z.string(), z.string()).optional(),
  additionalHeaders: z.record(z.string(), z.string()).optional(),
});
export type DebugConfig = z.infer<typeof debugConfigSchema>;

export const isNonEmptyObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && Object.keys(value).length > 0;

export interface EhrToken {
  accessToken: string;
  refreshToken: string | null;
  expiresAt: Date;
}

/** The secret `smart-standalone`: the token as JSON with its expiry as ISO text. */
export const storedTokenSchema = z.object({
  accessToken: z.string().min(1),
  refreshToken: z.string().nullable().optional(),
  expiresAt: z.iso.datetime({ offset: true }),
});

export const serializeToken = (token: EhrToken): string =>
  JSON.stringify({ accessToken: token.accessToken, refreshToken: token.refreshToken, expiresAt: token.expiresAt.toISOString() });

/** Throws with the reason when the text is no stored token. */
export function parseStoredToken(text: string): EhrToken {
  const stored = storedTokenSchema.parse(JSON.parse(text));
  return { accessToken: stored.accessToken, refreshToken: stored.refreshToken ?? null, expiresAt: new Date(stored.expiresAt) };
}

/** The `EHRToken` record `schedule_ehr_token_refresh` takes. */
export const scheduledToken = (token: EhrToken) => ({
  accessToken: token.accessToken,
  refreshToken: token.refreshToken,
  expiresAt: token.expiresAt.toISOString(),
});

export type EhrErrorType = 'not_configured' | 'ehr_error' | 'network_error' | 'internal_error';
export type TokenAnswer = { token: string; expiry: string } | { error: string; errorType: EhrErrorType };
export type RefreshFailure = { ok: false; error: string; errorType: EhrErrorType };
export type RefreshResult = { ok: true; token: EhrToken } | RefreshFailure;

export const failure = (error: string, errorType: EhrErrorType): RefreshFailure => ({ ok: false, error, errorType });

/** The secret `smart-standalone-epic-dcr`. */
const jwkSchema = z.looseObject({ kty: z.string() });
export const epicRegistrationSchema = z.object({
  clientId: z.string().min(1),
  kid: z.string().min(1),
  publicKey: jwkSchema,
  privateKey: jwkSchema,
});
export type EpicRegistration = z.infer<typeof epicRegistrationSchema>;

// The EHR settings of the local pod configuration: one of three shapes.
const smartVendor = z.enum(SMART_VENDORS);
const listResourceIds = z.array(z.string()).nullable().optional();
export const smartClientRecordSchema = z.object({
  base_url: z.string(),
  client_id: z.string(),
  key_pair: z
    .object({ alg: z.string().optional(), kid: z.string(), private_key: z.unknown(), public_key: z.unknown() })
    .nullable()
    .optional(),
  list_resource_ids: listResourceIds,
  provider: smartVendor.optional(),
  scopes: z.array(z.string()),
});
export const nextgenEnterpriseRecordSchema = z.object({
  base_url: z.string(),
  client_id: z.undefined().optional(),
  enterprise_url: z.string().nullable().optional(),
  list_resource_ids: listResourceIds,
  provider: z.literal(NEXTGEN_ENTERPRISE).optional(),
  smart_on_fhir_resource_server_url: z.string().nullable().optional(),
  smart_on_fhir_url: z.string().nullable().optional(),
});
export const plainRecordSchema = z.object({
  base_url: z.string(),
  client_id: z.undefined().optional(),
  list_resource_ids: listResourceIds,
  provider: smartVendor.optional(),
});
export const ehrConnectionRecordSchema = z.union([smartClientRecordSchema, nextgenEnterpriseRecordSchema, plainRecordSchema]);
export type EhrConnectionRecord = z.infer<typeof ehrConnectionRecordSchema>;

export const SECRET_TOKEN = 'smart-standalone';
export const SECRET_EPIC_REGISTRATION = 'smart-standalone-epic-dcr';
