// The profile page's state: one store per visit of the page, made of one slice per
// section. Sections that share a value (the key drafts filled by the .env import, the
// error box shared by keys and balances) share it through here.

import { createStore, type StoreApi } from 'zustand/vanilla';
import type { AccountService } from '../account/accountService';
import { type AuditHost, type AuditSlice, createAuditSlice } from '../audit/auditSlice';
import {
  createEnvironmentSlice,
  type EnvironmentHost,
  type EnvironmentLinks,
  type EnvironmentSlice,
} from '../environment/environmentSlice';
import { createVaultSlice, type VaultSlice } from '../keys/vaultSlice';
import { createTokenSlice, type TokenSlice } from '../tokens/tokenSlice';

export type ProfileState = VaultSlice & TokenSlice & EnvironmentSlice & AuditSlice;

export interface ProfileDeps {
  account: AccountService;
  host: EnvironmentHost & AuditHost;
  links: EnvironmentLinks;
}

export interface ProfileStore extends StoreApi<ProfileState> {
  /** Stops timers; later results no longer touch the state. */
  dispose(): void;
}

export function createProfileStore(deps: ProfileDeps): ProfileStore {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let disposed = false;
  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t);
      if (!disposed) fn();
    }, ms);
    timers.add(t);
  };
  const store = createStore<ProfileState>()((rawSet, get) => {
    // Answers that arrive after the page is left are dropped.
    const set: typeof rawSet = (partial) => {
      if (!disposed) rawSet(partial);
    };
    return {
      ...createVaultSlice(set, get, later),
      ...createTokenSlice(set, get, later, deps.account),
      ...createEnvironmentSlice(set, get, deps.host, deps.links),
      ...createAuditSlice(set, get, deps.host),
    };
  });
  return Object.assign(store, {
    dispose(): void {
      disposed = true;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    },
  });
}
