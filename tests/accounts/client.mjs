// The real service client library, set up the way the interface sets it up (session
// under "corvella-auth" in a persisted store), against the stand-in.
import { createClient } from '@supabase/supabase-js';

/** A key-value store with the Storage methods the client uses; `map` is its content. */
export function memoryStorage() {
  const map = new Map();
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

// Node 20 has no WebSocket; the client wants one for its realtime part even though
// nothing here opens a channel.
class NoWebSocket {
  constructor() {
    throw new Error('realtime is not used');
  }
}

export function makeClient(svc, { storage = memoryStorage(), key = svc.anonKey, autoRefreshToken = false } = {}) {
  return createClient(svc.url, key, {
    auth: { storageKey: 'corvella-auth', storage, persistSession: true, autoRefreshToken, detectSessionInUrl: false },
    ...(globalThis.WebSocket ? {} : { realtime: { transport: NoWebSocket } }),
  });
}

let counter = 0;
/** A fresh account on the stand-in: { id, email, password, client, storage }. */
export async function newAccount(svc, { email, password = 'first-pass' } = {}) {
  counter += 1;
  const user = await svc.createUser(email ?? `user${counter}-${Date.now()}@example.com`, password);
  const storage = memoryStorage();
  const client = makeClient(svc, { storage });
  return { ...user, password, storage, client };
}

export async function signedIn(svc, options) {
  const account = await newAccount(svc, options);
  const { error } = await account.client.auth.signInWithPassword({ email: account.email, password: account.password });
  if (error) throw error;
  return account;
}

/** A row as saveTokenRow writes it. */
export function tokenRow(userId, provider, values = {}) {
  return {
    user_id: userId,
    provider,
    balance: 0,
    monthly_limit: null,
    reset_date: null,
    notes: null,
    updated_at: new Date().toISOString(),
    ...values,
  };
}

export const COLUMNS = 'provider, balance, monthly_limit, reset_date, notes';
