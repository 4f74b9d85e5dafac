// Runs before every unit-test file.
import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';
import '../config/zod';

// The whole stack renders lazy routes; on a busy machine the first paint can pass the library's
// default second. A wait still ends at the first match, so this only spares false failures.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  // Files that run under the Node environment (real servers) have no web storage.
  if (typeof localStorage !== 'undefined') localStorage.clear();
  if (typeof sessionStorage !== 'undefined') sessionStorage.clear();
});
