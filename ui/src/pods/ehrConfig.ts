// The EHR settings a site's pod runs with, derived from the feature flags, and how a stored
// configuration is brought up to date with them.
import { z } from '../config/zod';
import { appLog, logger } from '../telemetry/logger';
import type { PodConfig } from './types';

export const SMART_VENDORS = ['nextech intellechartpro r4', 'smarthealthit r4', 'epic r4', 'modmed r4', 'generic r4', 'advancedmd r4'] as const;

/** The plain EHR configuration the pod gets from the site's standalone settings. */
const plainEhrConfigSchema = z.object({
  base_url: z.string(),
  list_resource_ids: z.array(z.string()).nullable().optional(),
  provider: z.enum(SMART_VENDORS).optional(),
});

export interface EhrConfig {
  base_url: string;
  provider?: string;
  list_resource_ids?: string[] | null;
  [more: string]: unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The site's EHR configuration: the standalone settings when they name an audience, else
 * NextGen's pairing when it is on, else nothing.
 */
export function deriveEhrConfig(
  ehrAuthenticationConfig: unknown,
  smartOnFhirPairingEnabled: unknown,
  nextgenFhirBaseUrl: string | undefined,
): EhrConfig | undefined {
  if (isRecord(ehrAuthenticationConfig) && Object.keys(ehrAuthenticationConfig).length && ehrAuthenticationConfig.audience) {
    console.log('Pod will be configured for SmartStandalone FHIR pairing.');
    const candidate: Record<string, unknown> = {
      base_url: ehrAuthenticationConfig.audience,
      provider: ehrAuthenticationConfig.provider,
      list_resource_ids: ehrAuthenticationConfig.listResourceIds,
    };
    for (const key of Object.keys(candidate)) if (candidate[key] === undefined) delete candidate[key];
    const checked = plainEhrConfigSchema.safeParse(candidate);
    if (checked.success) return checked.data as EhrConfig;
    const issues = checked.error.issues.map((issue) => `${issue.path.join('.')}: ${issue.message}`).join('; ');
    logger.error(`EHRConfig failed to validate, setting to undefined: ${issues}`);
    return undefined;
  }
  if (smartOnFhirPairingEnabled === true && nextgenFhirBaseUrl) {
    console.log('Pod will be configured for NextGen Enterprise FHIR pairing.');
    return { provider: 'nextgen enterprise', base_url: nextgenFhirBaseUrl };
  }
  appLog.info('Did not get ehrAuthenticationConfig from LD.');
  return undefined;
}

function normalised(config: unknown): unknown {
  if (!isRecord(config)) return config ?? null;
  const kept = Object.entries(config).filter(([, value]) => value !== null && value !== undefined);
  const record: Record<string, unknown> = Object.fromEntries(kept);
  if (record.list_resource_ids === undefined) record.list_resource_ids = [];
  return record;
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((item, i) => deepEqual(item, b[i]));
  if (isRecord(a) && isRecord(b)) {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && deepEqual(a[key], b[key]));
  }
  return false;
}

/** Equal after dropping null and absent members, an absent resource list counting as empty. */
export function ehrConfigsEqual(a: unknown, b: unknown): boolean {
  const left = a == null ? null : normalised(a);
  const right = b == null ? null : normalised(b);
  return deepEqual(left, right);
}

export { deepEqual };

export type EhrRefreshReason = 'missing' | 'stale';

/** The configuration with the derived EHR configuration, when it differs from the stored one. */
export function refreshEhrConfig(config: PodConfig, derived: EhrConfig | undefined): { config: PodConfig; reason: EhrRefreshReason } | undefined {
  if (!derived || ehrConfigsEqual(config.ehr_config, derived)) return undefined;
  const stored = config.ehr_config;
  const reason: EhrRefreshReason = stored == null ? 'missing' : 'stale';
  if (reason === 'stale') {
    const old = isRecord(stored) ? stored : {};
    appLog.info(
      `Stored EHR config (provider=${String(old.provider)}, base_url=${String(old.base_url)}) differs from the one derived for this site (provider=${String(derived.provider)}, base_url=${derived.base_url}); replacing it.`,
    );
  }
  return { config: { ...config, ehr_config: derived }, reason };
}
