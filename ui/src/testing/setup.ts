// Runs before every unit-test file.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import '../config/zod';

afterEach(() => {
  cleanup();
  // Files that run under the Node environment (real servers) have no web storage.
  if (typeof localStorage !== 'undefined') localStorage.clear();
  if (typeof sessionStorage !== 'undefined') sessionStorage.clear();
});
