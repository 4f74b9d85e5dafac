// Settings and values shared by unit tests and the end-to-end build with doubles.
import type { WebSettings } from '../config/webSettings';

export const TEST_SETTINGS: WebSettings = {
  hubUrl: 'https://hub.test',
  amUrl: 'https://am.test',
  smartonfhirUrl: 'https://smart.test',
  identity: {
    issuer: 'https://id.test',
    clientId: 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345',
    audience: 'https://hub.test/api',
    claimNamespace: 'https://corvanta.test/',
  },
  featureFlagsUrl: 'https://flags.test/sdk/evalx/0123456789abcdef01234567',
  logIntakeUrl: 'https://logs.test/api/v2/logs',
  releaseListUrl: 'https://releases.test/releases.json',
  orchestratorUrl: 'http://localhost:29207',
  environment: 'test',
  appVersion: '15.44.25',
  developmentBuild: false,
  supportEmail: 'support@corvanta.test',
  documentationUrl: 'https://docs.test',
  sdkDocumentationUrl: 'https://docs.test/sdk',
  datasetsDocumentationUrl: 'https://docs.test/datasets',
  taskTemplatesDocumentationUrl: 'https://docs.test/tasks',
  modelsDocumentationUrl: 'https://docs.test/models',
  contactUrl: 'https://corvanta.test/contact',
  huggingFaceUrl: 'https://hf.test',
  huggingFaceTestModelRepository: 'corvanta-test/diagnostic-model',
  podImageRepository: 'registry.test/corvanta/pod',
  awsMarketplaceUrl: 'https://marketplace.test/corvanta',
  containerRuntimeUrl: 'https://runtime.test/',
};

/** A JSON Web Key of the shape `get_encryption_key` answers (32 zero-free bytes, A256GCM). */
export const TEST_MASTER_KEY = JSON.stringify({
  kty: 'oct',
  k: 'AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA',
  alg: 'A256GCM',
  ext: true,
  key_ops: ['encrypt', 'decrypt'],
});
