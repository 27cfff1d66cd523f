import { describe, expect, it } from 'vitest';
import { passwordProblem, PASSWORD_TOO_SHORT, PASSWORDS_DIFFER } from '../profile/account/passwordRules';
import { badgeText, footerBadge, PLATFORM_BADGES } from './pages';
import { loadVaultKeys, VAULT_PROVIDER_IDS } from './vaultHints';

describe('vault hints load', () => {
  const reader = (hints: Record<string, string | null | Error>) => async (provider: string) => {
    const hint = hints[provider];
    if (hint instanceof Error) throw hint.message;
    return hint ?? null;
  };

  it.each([
    [false, true],
    [true, false],
    [false, false],
  ])('signed in %s, desktop %s: nothing is read', async (signedIn, desktop) => {
    const asked: string[] = [];
    const hints = await loadVaultKeys(
      signedIn,
      desktop,
      () => true,
      async (p) => (asked.push(p), 'x'),
    );
    expect(hints).toEqual({});
    expect(asked).toEqual([]);
  });

  it('reads every provider in table order, keeps non-null hints and skips failures', async () => {
    const asked: string[] = [];
    const hints = await loadVaultKeys(
      true,
      true,
      () => true,
      async (p) => {
        asked.push(p);
        return reader({ openai: 'sk-…abcd', grok: new Error('locked'), wandb: 'w…1' })(p);
      },
    );
    expect(asked).toEqual([...VAULT_PROVIDER_IDS]);
    expect(hints).toEqual({ openai: 'sk-…abcd', wandb: 'w…1' });
  });

  it('stops when outrun by another user change', async () => {
    let reads = 0;
    await loadVaultKeys(
      true,
      true,
      () => reads < 2,
      async () => (reads++, 'h'),
    );
    expect(reads).toBe(2);
  });
});

describe('password rules', () => {
  it.each([
    ['12345', '12345', PASSWORD_TOO_SHORT],
    ['123', '456', PASSWORD_TOO_SHORT],
    ['123456', '123457', PASSWORDS_DIFFER],
    ['123456', '123456', null],
    ['🔑🔑🔑🔑🔑', '🔑🔑🔑🔑🔑', PASSWORD_TOO_SHORT],
  ])('%j / %j → %j', (password, confirmation, problem) => expect(passwordProblem(password, confirmation)).toBe(problem));
});

describe('platform texts', () => {
  it('claims testing only for the platform this build is tested on', () => {
    expect(PLATFORM_BADGES.filter((b) => b.tested).map((b) => b.label)).toEqual(['LINUX PLATFORMS']);
    expect(PLATFORM_BADGES.map(badgeText)).toEqual(['LINUX PLATFORMS', 'MAC WORKSTATIONS — BETA', 'WINDOWS ENVIRONMENTS — BETA']);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) QtWebEngine/6.4', 'AES-256 ENCRYPTED'],
    ['Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2 Chrome/102.0', 'OS KEYRING ENCRYPTED'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'OS KEYRING ENCRYPTED'],
  ])('footer badge on %s', (ua, text) => expect(footerBadge(ua)).toBe(text));
});
