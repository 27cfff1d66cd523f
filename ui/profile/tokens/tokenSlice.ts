// The Token Management section's state and operations on the hosted `user_tokens` table.

import type { AccountService, AccountUser } from '../account/accountService';
import { draftToValues, EMPTY_DRAFT, rowsByProvider, type TokenDraft, type TokenValues } from './tokenRules';

export interface TokenSlice {
  tokenRows: Readonly<Record<string, TokenValues>>;
  tokenDrafts: Readonly<Record<string, TokenDraft>>;
  tokenSaved: Readonly<Record<string, boolean>>;
  tokensLoading: boolean;
  tokensExpanded: boolean;
  toggleTokens(): void;
  setTokenDraft(provider: string, field: keyof TokenDraft, text: string): void;
  replaceTokenDrafts(drafts: Record<string, TokenDraft>): void;
  loadTokenRows(user: AccountUser | null): Promise<void>;
  saveTokenRow(provider: string, user: AccountUser | null): Promise<void>;
  deleteTokenRow(provider: string, user: AccountUser | null): Promise<void>;
}

interface Shared {
  panelError: string | null;
}

type State = TokenSlice & Shared;
type Set = (partial: Partial<State> | ((s: State) => Partial<State>)) => void;

export function createTokenSlice(
  set: Set,
  get: () => State,
  later: (ms: number, fn: () => void) => void,
  account: AccountService,
  now: () => Date = () => new Date(),
): TokenSlice {
  // Only the newest load may write: a slow answer for a previous user must not land.
  let loadGeneration = 0;
  return {
    tokenRows: {},
    tokenDrafts: {},
    tokenSaved: {},
    tokensLoading: true,
    tokensExpanded: false,

    toggleTokens: () => set((s) => ({ tokensExpanded: !s.tokensExpanded })),
    setTokenDraft: (provider, field, text) =>
      set((s) => ({
        tokenDrafts: { ...s.tokenDrafts, [provider]: { ...(s.tokenDrafts[provider] ?? EMPTY_DRAFT), [field]: text } },
      })),
    replaceTokenDrafts: (drafts) => set({ tokenDrafts: drafts }),

    async loadTokenRows(user) {
      const generation = ++loadGeneration;
      if (user === null) {
        set({ tokensLoading: false });
        return;
      }
      set({ tokensLoading: true });
      const { rows, error } = await account.tokens.select(user.id);
      if (generation !== loadGeneration) return;
      if (error !== null) set({ tokensLoading: false });
      else set({ tokenRows: rowsByProvider(rows), tokensLoading: false });
    },

    async saveTokenRow(provider, user) {
      const values = draftToValues(get().tokenDrafts[provider] ?? EMPTY_DRAFT);
      const { error } = await account.tokens.upsert({
        user_id: user?.id ?? '',
        provider,
        ...values,
        updated_at: now().toISOString(),
      });
      if (error !== null) {
        set({ panelError: error });
        return;
      }
      set((s) => ({
        tokenRows: { ...s.tokenRows, [provider]: values },
        tokenDrafts: { ...s.tokenDrafts, [provider]: EMPTY_DRAFT },
        tokenSaved: { ...s.tokenSaved, [provider]: true },
      }));
      later(2000, () => set((s) => ({ tokenSaved: { ...s.tokenSaved, [provider]: false } })));
    },

    async deleteTokenRow(provider, user) {
      const { error } = await account.tokens.remove(user?.id ?? '', provider);
      if (error !== null) {
        set({ panelError: error });
        return;
      }
      set((s) => ({ tokenRows: Object.fromEntries(Object.entries(s.tokenRows).filter(([p]) => p !== provider)) }));
    },
  };
}
