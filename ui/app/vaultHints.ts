// The key hints the shell shows on the console: loaded only for a signed-in user inside
// the desktop host, one provider at a time in table order.

import { vaultKeyHint } from '../lib/hostCommands';

/** Every provider whose secret the vault panel manages, in table order. */
export const VAULT_PROVIDER_IDS = [
  'openai',
  'anthropic',
  'grok',
  'google',
  'mistral',
  'deepseek',
  'ollama',
  'lmstudio',
  'wandb',
] as const;

export type HintReader = (provider: string) => Promise<string | null>;

/**
 * Collects the non-null hints; a failing read skips its provider. `stillCurrent` is
 * asked after every read so a load outrun by another user change stops early; the
 * caller drops the result in that case.
 */
export async function loadVaultKeys(
  signedIn: boolean,
  desktop: boolean,
  stillCurrent: () => boolean,
  read: HintReader = vaultKeyHint,
): Promise<Record<string, string>> {
  const hints: Record<string, string> = {};
  if (!signedIn || !desktop) return hints;
  for (const provider of VAULT_PROVIDER_IDS) {
    let hint: unknown;
    try {
      hint = await read(provider);
    } catch {
      continue;
    }
    if (!stillCurrent()) return hints;
    if (typeof hint === 'string') hints[provider] = hint;
  }
  return hints;
}
