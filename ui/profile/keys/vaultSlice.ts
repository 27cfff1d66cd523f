// The API Keys section's state and operations: hints of stored secrets, drafts, the
// 2-second saved flags and the page's shared error box.

import { isDesktopHost, vaultDeleteKey, vaultKeyHint, vaultStoreKey } from '../../lib/hostCommands';
import { errorText } from '../../lib/errors';
import { DESKTOP_ONLY_CREDENTIALS, DESKTOP_ONLY_STORAGE, SIEM_AUTH_ID, vaultProviders } from '../shared/vaultProviders';

export interface VaultSlice {
  storedHints: Readonly<Record<string, string>>;
  keyDrafts: Readonly<Record<string, string>>;
  savedFlags: Readonly<Record<string, boolean>>;
  loading: boolean;
  /** One error text shared by the keys and the token balances. */
  panelError: string | null;
  keysExpanded: boolean;
  setKeyDraft(id: string, text: string): void;
  setPanelError(error: string | null): void;
  toggleKeys(): void;
  refreshVaultHints(): Promise<void>;
  saveVaultSecret(id: string): Promise<void>;
  deleteVaultSecret(id: string): Promise<void>;
}

type Set = (partial: Partial<VaultSlice> | ((s: VaultSlice) => Partial<VaultSlice>)) => void;

const without = (map: Readonly<Record<string, string>>, id: string) =>
  Object.fromEntries(Object.entries(map).filter(([k]) => k !== id));

export function createVaultSlice(set: Set, get: () => VaultSlice, later: (ms: number, fn: () => void) => void): VaultSlice {
  return {
    storedHints: {},
    keyDrafts: {},
    savedFlags: {},
    loading: true,
    panelError: null,
    keysExpanded: false,

    setKeyDraft: (id, text) => set((s) => ({ keyDrafts: { ...s.keyDrafts, [id]: text } })),
    setPanelError: (error) => set({ panelError: error }),
    toggleKeys: () => set((s) => ({ keysExpanded: !s.keysExpanded })),

    async refreshVaultHints() {
      set({ loading: true, panelError: null });
      if (!isDesktopHost()) {
        set({ panelError: DESKTOP_ONLY_CREDENTIALS, storedHints: {}, loading: false });
        return;
      }
      try {
        const hints: Record<string, string> = {};
        // The SIEM auth value is loaded too, so a stored one shows as stored on a fresh visit.
        for (const id of [...vaultProviders.map((row) => row.id), SIEM_AUTH_ID]) {
          try {
            const hint = await vaultKeyHint(id);
            if (typeof hint === 'string') hints[id] = hint;
          } catch {
            // A provider whose hint cannot be read shows as not stored.
          }
        }
        set({ storedHints: hints });
      } catch (error) {
        set({ panelError: `Keychain unavailable: ${errorText(error)}` });
      } finally {
        set({ loading: false });
      }
    },

    async saveVaultSecret(id) {
      const text = (get().keyDrafts[id] ?? '').trim();
      if (text === '') return;
      if (!isDesktopHost()) {
        set({ panelError: DESKTOP_ONLY_STORAGE });
        return;
      }
      try {
        await vaultStoreKey(id, text);
      } catch (error) {
        set({ panelError: `Failed to store key: ${errorText(error)}` });
        return;
      }
      set((s) => ({ keyDrafts: { ...s.keyDrafts, [id]: '' } }));
      try {
        const hint = await vaultKeyHint(id);
        if (typeof hint === 'string') set((s) => ({ storedHints: { ...s.storedHints, [id]: hint } }));
      } catch {
        // The key is stored; only its hint is missing until the next refresh.
      }
      set((s) => ({ savedFlags: { ...s.savedFlags, [id]: true } }));
      later(2000, () => set((s) => ({ savedFlags: { ...s.savedFlags, [id]: false } })));
    },

    async deleteVaultSecret(id) {
      if (!isDesktopHost()) {
        set({ panelError: DESKTOP_ONLY_STORAGE });
        return;
      }
      try {
        await vaultDeleteKey(id);
      } catch (error) {
        set({ panelError: `Failed to delete key: ${errorText(error)}` });
        return;
      }
      set((s) => ({ storedHints: without(s.storedHints, id) }));
    },
  };
}
