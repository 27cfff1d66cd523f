// The hosted account service as the interface uses it: the current user, changes of
// the signed-in user, sign-in, sign-out and password change. The console works without
// it; with no service configured every account action answers NOT_CONFIGURED.

export interface AccountUser {
  id: string;
  email: string | null;
}

export interface AccountResult {
  /** The service's message, or null on success. */
  error: string | null;
}

export interface AccountService {
  readonly configured: boolean;
  /** The user of the stored session, or null. */
  currentUser(): Promise<AccountUser | null>;
  /** Calls back with the user (null when signed out) on every change; returns the cancel function. */
  onUserChange(listener: (user: AccountUser | null) => void): () => void;
  signIn(email: string, password: string): Promise<AccountResult>;
  signOut(): Promise<AccountResult>;
  updatePassword(password: string): Promise<AccountResult>;
  readonly tokens: TokenTable;
}

/** One row of `user_tokens` as it is written. */
export interface TokenRowWrite {
  user_id: string;
  provider: string;
  balance: number;
  monthly_limit: number | null;
  reset_date: string | null;
  notes: string | null;
  updated_at: string;
}

/** The `user_tokens` table; the service's access rules decide which rows a caller reaches. */
export interface TokenTable {
  /** provider, balance, monthly_limit, reset_date and notes of the user's rows. */
  select(userId: string): Promise<{ rows: unknown[]; error: string | null }>;
  /** Inserts or replaces the row of (user_id, provider). */
  upsert(row: TokenRowWrite): Promise<AccountResult>;
  remove(userId: string, provider: string): Promise<AccountResult>;
}

export const NOT_CONFIGURED =
  'Account service not configured — set CORVELLA_SUPABASE_URL and CORVELLA_SUPABASE_KEY, then restart Corvella.';

export function notConfiguredAccountService(): AccountService {
  const refuse = async (): Promise<AccountResult> => ({ error: NOT_CONFIGURED });
  return {
    configured: false,
    currentUser: async () => null,
    onUserChange: () => () => {},
    signIn: refuse,
    signOut: async () => ({ error: null }),
    updatePassword: refuse,
    tokens: {
      select: async () => ({ rows: [], error: NOT_CONFIGURED }),
      upsert: refuse,
      remove: refuse,
    },
  };
}
