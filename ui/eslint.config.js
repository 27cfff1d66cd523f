// Lint rules for the interface. TypeScript is parsed through Babel: the type checker
// (tsc) already owns types and unused names, so ESLint keeps to what tsc cannot see,
// among it which folder may import which (below).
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

// Which folder may import which, so dependencies run one way:
//   app/                 the shell, the root: nothing below imports it
//   console/  profile/   side by side; the console never imports the profile, and the
//                        profile reaches the console only through its store
//     console/model, console/store   plain TypeScript: no React, no views
//     profile/page         the page and its store, above the sections
//     profile/<section>    one folder per section, beside each other
//     profile/shared       what the sections share, below them all
//   lib/                 below everything: bridge, host commands, storage, shared helpers
// Imports are matched as written (relative paths), static and lazy `import()` alike. A
// test sits on top of what it drives, so the profile's tests may mount the page or the
// whole shell.
const bridge = { regex: '(^|/)bridge(\\.ts)?$', message: 'Call the host through lib/hostCommands.' };
const libStaysBelow = {
  regex: '(^|/)(app|console|profile)/',
  message: 'lib/ is below the console and the profile: move what both need into lib/.',
};
const nothingImportsApp = { regex: '(^|/)app/', message: 'app/ is the root of the interface: nothing below imports it.' };
const consoleBesideProfile = {
  regex: '(^|/)profile/',
  message: 'The console does not import the profile; what both need lives in lib/.',
};
const plainConsole = {
  regex: '^(react|react-dom|lucide-react|react-markdown)(/|$)|^zustand(?!/vanilla(/|$))',
  message: 'console/model and console/store are plain TypeScript: React stays in hooks and components.',
};
const noViews = {
  regex: '(^|/)(components|hooks)/',
  message: 'console/model and console/store import no views; views read the store.',
};
const consoleThroughStore = {
  regex: '(^|/)console/(?!store/store$)',
  message: 'The profile reaches the console only through its store; shared helpers live in lib/.',
};
const sectionsBelowPage = {
  regex: '(^|/)page/',
  message: 'profile/page sits above the sections: take the store as a prop typed by the slices you read.',
};
const sharedBelowSections = {
  regex: '^\\.\\./(?!\\.\\./)',
  message: 'profile/shared sits below the sections and imports none of them.',
};
// no-restricted-imports sees only static imports; the same patterns are run over lazy
// ones as selectors (a selector's regex cannot hold '/', hence \x2F).
const restrict = (...patterns) => ({
  'no-restricted-imports': ['error', { patterns }],
  'no-restricted-syntax': [
    'error',
    ...patterns.map(({ regex, message }) => ({
      selector: `ImportExpression[source.value=/${regex.replaceAll('/', '\\x2F')}/]`,
      message,
    })),
  ],
});
// Tests and their shared set-up modules (`*Cases`).
const tests = ['**/*.test.ts', '**/*.test.tsx', '**/*Cases.ts', '**/*Cases.tsx'];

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
      ...restrict(bridge),
    },
  },
  // A later block replaces the rule's patterns for its files, so each repeats those above it.
  { files: ['lib/**'], rules: restrict(bridge, libStaysBelow) },
  // The one typed module of host commands, and the bridge's own test.
  { files: ['lib/hostCommands.ts', 'lib/bridge.test.ts'], rules: restrict(libStaysBelow) },
  { files: ['console/**'], rules: restrict(bridge, nothingImportsApp, consoleBesideProfile) },
  {
    files: ['console/model/**', 'console/store/**'],
    rules: restrict(bridge, nothingImportsApp, consoleBesideProfile, plainConsole, noViews),
  },
  { files: ['profile/**'], ignores: tests, rules: restrict(bridge, nothingImportsApp, consoleThroughStore) },
  {
    files: ['profile/*/**'],
    ignores: ['profile/page/**', ...tests],
    rules: restrict(bridge, nothingImportsApp, consoleThroughStore, sectionsBelowPage),
  },
  {
    files: ['profile/shared/**'],
    ignores: tests,
    rules: restrict(bridge, nothingImportsApp, consoleThroughStore, sectionsBelowPage, sharedBelowSections),
  },
];
