// The outside addresses of the interface, read once at start from the page's own origin:
// GET /web-settings.json. The program's asset scheme answers it from the application's
// configuration (a development build lets the environment replace values); unit tests and the
// end-to-end build with doubles provide the file themselves.
//
// Every address is an origin or a base URL without a trailing "/".

import { z } from './zod';

const address = z
  .string()
  .url()
  .transform((url) => url.replace(/\/+$/, ''));

export const webSettingsSchema = z.object({
  /** The hub's web pages; its API lives under `${hubUrl}/api`. */
  hubUrl: address,
  /** The access manager. */
  amUrl: address,
  /** The EHR pairing service. */
  smartonfhirUrl: address,
  identity: z.object({
    /** The identity provider's issuer; its discovery document is `${issuer}/.well-known/openid-configuration`. */
    issuer: address,
    /** The interface's OAuth client id at the identity provider. */
    clientId: z.string().min(1),
    /** The hub API's address, asked for as the access token's audience. */
    audience: z.string().min(1),
    /** URL prefix of the platform's custom claims, e.g. "https://corvanta.example/". */
    claimNamespace: z.string().min(1),
  }),
  /**
   * The feature-flag service's evaluation base for this client's environment. The flags of a
   * context are GET `${featureFlagsUrl}/contexts/<base64url of the context's JSON>`, answered by
   * an object of flag name to `{ "value": ... }`.
   */
  featureFlagsUrl: address,
  /** The log service's intake: each batch is a POST of a JSON array of log records. */
  logIntakeUrl: z.string().url(),
  /** The release list the connectivity check reads. */
  releaseListUrl: z.string().url(),
  /** The orchestrator's local interface, e.g. "http://localhost:29207". */
  orchestratorUrl: address,
  /** "production", "staging", "development", ... */
  environment: z.string().min(1),
  appVersion: z.string().min(1),
  developmentBuild: z.boolean(),
  /** Where users write to support: named in the texts of failed log reports. */
  supportEmail: z.string().email().default('support@corvanta.ai'),
  /** The analytics service's server-side track endpoint and environment id (no events without them). */
  heapTrackUrl: z.string().url().optional(),
  heapAppId: z.string().optional(),
  /** NextGen's FHIR R4 API base, the EHR address of pods on sites with NextGen pairing. */
  nextgenFhirBaseUrl: z.string().url().optional(),
  /** The documentation site's home. */
  documentationUrl: z.string().url().default('https://docs.corvanta.com'),
  /** The SDK's documentation page ("Use the SDK" on the empty datasets page). */
  sdkDocumentationUrl: z.string().url().default('https://docs.corvanta.com/sdk'),
  /** The datasets' documentation page ("Learn more about datasets"). */
  datasetsDocumentationUrl: z.string().url().default('https://docs.corvanta.com/datasets'),
  /** How to write task templates (the templates list and form). */
  taskTemplatesDocumentationUrl: z.string().url().default('https://docs.corvanta.com/tasks'),
  /** About models (the models list's empty state). */
  modelsDocumentationUrl: z.string().url().default('https://docs.corvanta.com/models'),
  /** The maker's contact page ("contact us" on the projects page's connection error). */
  contactUrl: z.string().url().default('https://corvanta.ai/contact'),
  /** Hugging Face's origin: its API (the project form's model search) and its model files. */
  huggingFaceUrl: address.default('https://huggingface.co'),
  /** The platform's test model on Hugging Face, "<owner>/<name>" (the diagnostics' download test). */
  huggingFaceTestModelRepository: z.string().min(1).default('corvanta/diagnostic-model'),
  /** The pod's container image, registry and repository (the remote run guide adds the tag `stable`). */
  podImageRepository: z.string().min(1).default('ghcr.io/corvanta/pod'),
  /** The pod's machine image listing on AWS Marketplace (the remote run guide). */
  awsMarketplaceUrl: z.string().url().default('https://aws.amazon.com/marketplace/search/results?searchTerms=Corvanta'),
  /** The container runtime's web site (the remote run guide's requirements). */
  containerRuntimeUrl: z.string().url().default('https://www.docker.com/'),
});

export type WebSettings = z.infer<typeof webSettingsSchema>;

export const WEB_SETTINGS_PATH = '/web-settings.json';

/** Parses a settings document; the error names every field that is wrong. */
export function parseWebSettings(value: unknown): WebSettings {
  const parsed = webSettingsSchema.safeParse(value);
  if (!parsed.success) {
    const problems = parsed.error.issues.map((i) => `${i.path.join('.') || '(root)'}: ${i.message}`);
    throw new Error(`Invalid web settings: ${problems.join('; ')}`);
  }
  return parsed.data;
}

/** Reads the settings from the page's own origin. */
export async function loadWebSettings(fetcher: typeof fetch = window.fetch.bind(window)): Promise<WebSettings> {
  const response = await fetcher(WEB_SETTINGS_PATH, { cache: 'no-store' });
  if (!response.ok) throw new Error(`Could not read ${WEB_SETTINGS_PATH}: HTTP ${response.status}`);
  return parseWebSettings(await response.json());
}
