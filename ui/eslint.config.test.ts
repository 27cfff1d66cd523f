// The folder boundaries of eslint.config.js, one row per rule and per allowed neighbour:
// a pattern that stops matching would otherwise pass every lint run in silence.
// @vitest-environment node
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const eslint = new ESLint({ cwd: import.meta.dirname });

/** The restricted-import messages for one line placed in a file of the given path. */
async function boundaryErrors(filePath: string, line: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${line}\n`, { filePath });
  return (result?.messages ?? [])
    .filter((m) => m.ruleId === 'no-restricted-imports' || m.ruleId === 'no-restricted-syntax')
    .map((m) => m.message);
}

describe('folder boundaries', () => {
  it.each([
    // The console's model and store: plain TypeScript.
    ['console/model/x.ts', "import { useState } from 'react';", 'plain TypeScript'],
    ['console/store/x.ts', "import { jsx } from 'react/jsx-runtime';", 'plain TypeScript'],
    ['console/store/x.ts', "import { createRoot } from 'react-dom/client';", 'plain TypeScript'],
    ['console/store/x.ts', "import { useStore } from 'zustand';", 'plain TypeScript'],
    ['console/store/x.ts', "import { useShallow } from 'zustand/react/shallow';", 'plain TypeScript'],
    ['console/model/x.ts', "import { X } from 'lucide-react';", 'plain TypeScript'],
    ['console/model/x.ts', "import Markdown from 'react-markdown';", 'plain TypeScript'],
    ['console/store/x.ts', "import { ChannelStrip } from '../components/ChannelStrip';", 'import no views'],
    ['console/model/x.ts', "import { useConsoleStore } from '../hooks/useConsoleStore';", 'import no views'],
    // The console beside the profile, below the shell.
    ['console/store/x.ts', "import { p } from '../../profile/page/profileStore';", 'does not import the profile'],
    ['console/components/x.tsx', "export { ProfilePage } from '../../profile/page/ProfilePage';", 'does not import the profile'],
    ['console/components/x.tsx', "const page = () => import('../../profile/page/ProfilePage');", 'does not import the profile'],
    ['console/components/x.tsx', "import { AppShell } from '../../app/AppShell';", 'nothing below imports it'],
    ['console/testing/x.ts', "import { AppShell } from '../../app/AppShell';", 'nothing below imports it'],
    // lib/ below everything.
    ['lib/x.ts', "import { errorText } from '../console/model/hostResults';", 'lib/ is below'],
    ['lib/x.ts', "import type { ConsoleStore } from '../console/store/store';", 'lib/ is below'],
    ['lib/x.ts', "export * from '../profile/account/accountService';", 'lib/ is below'],
    ['lib/x.ts', "const shell = () => import('../app/AppShell');", 'lib/ is below'],
    ['lib/hostCommands.ts', "import { p } from '../profile/page/profileStore';", 'lib/ is below'],
    // The profile reaches the console only through its store.
    ['profile/page/x.tsx', "import { readDispatchResult } from '../../console/model/hostResults';", 'only through its store'],
    ['profile/keys/x.ts', "import { createSessionStream } from '../../console/store/sessionStream';", 'only through its store'],
    ['profile/page/x.tsx', "import { Toolbar } from '../../console/components/Toolbar';", 'only through its store'],
    ['profile/page/x.tsx', "import { AppShell } from '../../app/AppShell';", 'nothing below imports it'],
    ['profile/telemetry/x.ts', "const shell = () => import('../../app/AppShell');", 'nothing below imports it'],
    // Page above the sections, shared below them.
    ['profile/keys/x.tsx', "import type { ProfileStore } from '../page/profileStore';", 'above the sections'],
    ['profile/audit/x.tsx', "import { ProfilePage } from '../page/ProfilePage';", 'above the sections'],
    ['profile/shared/x.tsx', "import type { ProfileStore } from '../page/profileStore';", 'above the sections'],
    ['profile/shared/x.tsx', "import type { VaultSlice } from '../keys/vaultSlice';", 'below the sections'],
    ['profile/shared/x.tsx', "import { AccountSection } from '../account/AccountSections';", 'below the sections'],
    // Only the typed host-command module reaches the bridge.
    ['lib/x.ts', "import { invoke } from './bridge';", 'lib/hostCommands'],
    ['console/model/x.ts', "import { invoke } from '../../lib/bridge';", 'lib/hostCommands'],
    ['profile/shared/x.ts', "import { invoke } from '../../lib/bridge.ts';", 'lib/hostCommands'],
    ['app/x.tsx', "import { invoke } from '../lib/bridge';", 'lib/hostCommands'],
  ])('%s: %s is refused', async (filePath, line, reason) => {
    const errors = await boundaryErrors(filePath, line);
    expect(
      errors.some((message) => message.includes(reason)),
      errors.join('\n'),
    ).toBe(true);
  });

  it.each([
    ['console/store/x.ts', "import { createStore } from 'zustand/vanilla';"],
    ['console/store/x.ts', "import { errorText } from '../../lib/errors';"],
    ['console/components/x.tsx', "import { useStore } from 'zustand';"],
    ['console/hooks/x.ts', "import { useEffect } from 'react';"],
    ['lib/hostCommands.ts', "import { invoke } from './bridge';"],
    ['lib/x.ts', "import { readText } from './storage';"],
    ['profile/page/x.tsx', "import type { ConsoleStore } from '../../console/store/store';"],
    ['profile/page/x.tsx', "import { AuditSection } from '../audit/AuditSection';"],
    ['profile/page/x.tsx', "const page = () => import('../keys/ApiKeysSection');"],
    ['profile/keys/x.tsx', "import type { EnvironmentSlice } from '../environment/environmentSlice';"],
    ['profile/keys/x.tsx', "import { sectionBox } from '../shared/sectionParts';"],
    ['profile/shared/x.tsx', "import { vaultProviders } from './vaultProviders';"],
    ['profile/shared/x.tsx', "import { errorText } from '../../lib/errors';"],
    // A test sits on top of what it drives.
    ['profile/telemetry/x.test.tsx', "import { AppShell } from '../../app/AppShell';"],
    ['profile/account/x.test.tsx', "import { ProfilePage } from '../page/ProfilePage';"],
    ['profile/page/x.test.tsx', "import { installFakeHost } from '../../console/testing/fakeHost';"],
    ['app/x.tsx', "import { ProfilePage } from '../profile/page/ProfilePage';"],
    ['app/x.tsx', "import { Toolbar } from '../console/components/Toolbar';"],
    ['src/x.tsx', "import { AppShell } from '../app/AppShell';"],
  ])('%s: %s is allowed', async (filePath, line) => {
    expect(await boundaryErrors(filePath, line)).toEqual([]);
  });
});
