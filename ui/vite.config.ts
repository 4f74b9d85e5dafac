import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import license from 'rollup-plugin-license';
import { TEST_SETTINGS } from './src/testing/fixtures.ts';

// Vitest's reporter calls Map.groupBy, which Node 20 lacks: without this a failing test is
// reported as a crash of the reporter instead of its message.
if (!('groupBy' in Map)) {
  Object.defineProperty(Map, 'groupBy', {
    value<T, K>(items: Iterable<T>, key: (item: T, index: number) => K): Map<K, T[]> {
      const groups = new Map<K, T[]>();
      let i = 0;
      for (const item of items) {
        const k = key(item, i++);
        groups.set(k, [...(groups.get(k) ?? []), item]);
      }
      return groups;
    },
  });
}

// The build's output (dist/) is compressed into the desktop program; a development build of
// the program loads the interface from the development server on port 1420 instead.
//
// `vite build --mode e2e` builds the interface with the bridge double into dist-e2e/ for the
// browser tests (see README.md), with a web-settings.json of test addresses beside it.

/** Serves and emits /web-settings.json where the program's asset scheme is not there to do it. */
function webSettingsFile(mode: string): Plugin {
  const body = () => {
    const file = process.env.CORVANTA_WEB_SETTINGS;
    return file ? readFileSync(file, 'utf8') : JSON.stringify(TEST_SETTINGS, null, 2);
  };
  return {
    name: 'corvanta-web-settings',
    configureServer(server) {
      server.middlewares.use('/web-settings.json', (_req, res) => {
        res.setHeader('content-type', 'application/json');
        res.end(body());
      });
    },
    generateBundle() {
      if (mode === 'e2e') this.emitFile({ type: 'asset', fileName: 'web-settings.json', source: body() });
    },
  };
}

// Vendor libraries in chunks of their own, so a change of the interface's code leaves them
// cached and a library only a lazy page uses loads with that page. Every chunk is a file beside
// index.html (script-src 'self'); nothing is inlined.
const VENDOR_GROUPS: [RegExp, string][] = [
  [/\/node_modules\/(react|react-dom|scheduler)\//, 'react'],
  [/\/node_modules\/(react-router|cookie|set-cookie-parser)\//, 'router'],
  [/\/node_modules\/@mui\/x-date-pickers\//, 'date-pickers'],
  [/\/node_modules\/@mui\/icons-material\//, 'icons'],
  [/\/node_modules\/(@mui|@emotion|@base-ui|@popperjs|react-transition-group|dom-helpers|react-is|stylis|hoist-non-react-statics|clsx|prop-types|@babel\/runtime)\//, 'mui'],
  [/\/node_modules\/date-fns\//, 'date-fns'],
  [/\/node_modules\/zod\//, 'zod'],
  [/\/node_modules\/oauth4webapi\//, 'oauth'],
  [/\/node_modules\/jose\//, 'jose'],
  [/\/node_modules\/(@codemirror|@lezer|@marijn|style-mod|w3c-keyname|crelt)\//, 'codemirror'],
];

// A group takes only the modules its pattern names: with their dependencies drawn in, the first
// group to reach a shared library (the icons reach MUI and React) would hold it under its name.
const vendorGroups = VENDOR_GROUPS.map(([test, name], i) => ({
  name,
  test,
  priority: VENDOR_GROUPS.length - i,
  includeDependenciesRecursively: false,
}));

/**
 * The licences of the packages the bundle is built from (production dependencies only, since
 * only they reach it), written beside the build for the program's resources:
 * resources/licences/interface.txt there (src/shell/CMakeLists.txt copies it).
 */
const interfaceLicences = () =>
  license({
    thirdParty: {
      includePrivate: false,
      output: {
        file: fileURLToPath(new URL('./dist-licences/interface.txt', import.meta.url)),
        template: (dependencies) =>
          [...dependencies]
            .sort((a, b) => (a.name ?? '').localeCompare(b.name ?? ''))
            .map((d) => `${d.name} ${d.version}\nLicence: ${d.license ?? 'not stated'}\n\n${d.licenseText?.trim() ?? '(no licence text in the package)'}\n`)
            .join(`\n${'-'.repeat(78)}\n\n`),
      },
    },
  });

export default defineConfig(({ mode }) => ({
  plugins: [react(), webSettingsFile(mode), ...(mode === 'production' ? [interfaceLicences()] : [])],
  base: '/',
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1500,
    rolldownOptions: { output: { codeSplitting: { groups: vendorGroups } } },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    // Cases that render the whole provider stack take well under a second alone, but several
    // seconds when the machine is busy (the test command runs every label at once).
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
}));
