// The hosted account service through its own client library. The session lives in
// the page's persisted storage under "corvella-auth" and refreshes itself.

import { createClient, type Session } from '@supabase/supabase-js';
import { errorText } from '../../lib/errors';
import type { AccountResult, AccountService, AccountUser } from './accountService';

export const SESSION_STORAGE_KEY = 'corvella-auth';

const userOf = (session: Session | null): AccountUser | null =>
  session === null ? null : { id: session.user.id, email: session.user.email ?? null };

const result = (error: { message?: string } | null): AccountResult => ({
  error: error === null ? null : (error.message ?? 'Authentication failed'),
});

/** Turns a thrown failure (network down, garbage answer) into the result every caller expects. */
async function guarded(run: () => Promise<AccountResult>): Promise<AccountResult> {
  try {
    return await run();
  } catch (e) {
    return { error: errorText(e) };
  }
}

export function createSupabaseAccountService(url: string, publishableKey: string, storage?: Storage): AccountService {
  const client = createClient(url, publishableKey, {
    auth: {
      storageKey: SESSION_STORAGE_KEY,
      storage: storage ?? window.localStorage,
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
    },
  });
  const table = () => client.from('user_tokens');

  return {
    configured: true,
    async currentUser() {
      try {
        const { data } = await client.auth.getSession();
        return userOf(data.session);
      } catch {
        return null;
      }
    },
    onUserChange(listener) {
      const { data } = client.auth.onAuthStateChange((_event, session) => listener(userOf(session)));
      return () => data.subscription.unsubscribe();
    },
    signIn: (email, password) => guarded(async () => result((await client.auth.signInWithPassword({ email, password })).error)),
    signOut: () => guarded(async () => result((await client.auth.signOut()).error)),
    updatePassword: (password) => guarded(async () => result((await client.auth.updateUser({ password })).error)),
    tokens: {
      async select(userId) {
        try {
          const { data, error } = await table().select('provider,balance,monthly_limit,reset_date,notes').eq('user_id', userId);
          return error !== null ? { rows: [], error: error.message } : { rows: Array.isArray(data) ? data : [], error: null };
        } catch (e) {
          return { rows: [], error: errorText(e) };
        }
      },
      upsert: (row) => guarded(async () => result((await table().upsert(row, { onConflict: 'user_id,provider' })).error)),
      remove: (userId, provider) =>
        guarded(async () => result((await table().delete().eq('user_id', userId).eq('provider', provider)).error)),
    },
  };
}
