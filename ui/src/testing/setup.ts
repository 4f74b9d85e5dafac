// Runs before every unit-test file.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import '../config/zod';

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
});
