import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build's output (dist/) is compressed into the desktop program; a development build of
// the program loads the interface from the development server on port 1420 instead.
export default defineConfig({
  plugins: [react()],
  base: '/',
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
