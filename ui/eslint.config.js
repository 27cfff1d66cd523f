// Lint rules for the interface. TypeScript is parsed through Babel: the type checker
// (tsc) already owns types and unused names, so ESLint keeps to what tsc cannot see.
import js from '@eslint/js';
import babelParser from '@babel/eslint-parser';
import reactHooks from 'eslint-plugin-react-hooks';

const babelOptions = {
  requireConfigFile: false,
  babelOptions: {
    babelrc: false,
    configFile: false,
    presets: [
      ['@babel/preset-typescript', { isTSX: true, allExtensions: true }],
      ['@babel/preset-react', { runtime: 'automatic' }],
    ],
  },
};

export default [
  { ignores: ['dist/**', 'node_modules/**', 'bench/**'] },
  js.configs.recommended,
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    languageOptions: {
      parser: babelParser,
      parserOptions: babelOptions,
      ecmaVersion: 2022,
      sourceType: 'module',
    },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      // Types and unused names are the type checker's job; Babel's AST confuses these two.
      'no-unused-vars': 'off',
      'no-undef': 'off',
      'no-redeclare': 'off',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'no-restricted-imports': [
        'error',
        { patterns: [{ group: ['**/bridge', '**/bridge.ts'], message: 'Call the host through lib/hostCommands.' }] },
      ],
    },
  },
  {
    // The one typed module of host commands, and the bridge's own test.
    files: ['lib/hostCommands.ts', 'lib/bridge.test.ts'],
    rules: { 'no-restricted-imports': 'off' },
  },
];
