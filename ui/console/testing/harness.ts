// Shared set-up for the console's tests: a store with cheap stand-in key pairs and
// signatures, and a way to let pending promises settle under fake timers.

import { vi } from 'vitest';
import type { ChannelId, ChannelState } from '../model/channelState';
import { type ConsoleOptions, type ConsoleStore, createConsoleStore } from '../store/store';

export function fakeKeys() {
  let n = 0;
  return async () => {
    n += 1;
    return { publicKey: `${String(n).padStart(2, '0')}`.repeat(32), privateKey: `p${n}`.padEnd(96, '0') };
  };
}

export const fakeSign = async (privateKey: string, text: string) => `sig(${privateKey.slice(0, 2)}:${text})`;

export function makeConsole(options: ConsoleOptions = {}): ConsoleStore {
  return createConsoleStore({ generateIdentity: fakeKeys(), signPrompt: fakeSign, ...options });
}

/** Lets every settled promise run its continuations (timers stay where they are). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
}

export function channel(store: ConsoleStore, id: ChannelId): ChannelState {
  return store.getState().channels[id];
}

/** Puts a channel into a given shape directly, for scenarios that need a starting point. */
export function patchChannel(store: ConsoleStore, id: ChannelId, patch: Partial<ChannelState>): void {
  store.setState((s) => ({ channels: { ...s.channels, [id]: { ...s.channels[id], ...patch } } }));
}
