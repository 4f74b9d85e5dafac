import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ["dist", "dist-e2e", "node_modules"] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    rules: {
      // zod must be set up jitless before use (the page's policy refuses eval): import it from
      // src/config/zod.ts.
      'no-restricted-imports': ['error', { paths: [{ name: 'zod', message: "Import { z } from 'src/config/zod' (set up for the page's policy)." }] }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  { files: ['src/config/zod.ts'], rules: { 'no-restricted-imports': 'off' } },
);
