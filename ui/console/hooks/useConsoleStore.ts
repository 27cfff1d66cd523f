// React bindings for the console's vanilla stores.

import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { type ConsoleOptions, type ConsoleState, type ConsoleStore, createConsoleStore } from '../store/store';
import { createSessionStream, type SessionStream } from '../store/sessionStream';
import { type ComposerStore, createComposerStore } from '../store/composerStore';
import { keepGridSwitchStored } from '../store/gridSwitch';

/** Reads a slice of the console's state and redraws when it changes. */
export function useConsoleStore<T>(store: ConsoleStore, selector: (state: ConsoleState) => T): T {
  return useStore(store, selector);
}

/**
 * Creates the console store once, starts it while mounted (keeping its grid switch
 * stored) and disposes it when unmounted.
 */
export function useConsoleLifecycle(options?: ConsoleOptions): ConsoleStore {
  const [store] = useState(() => createConsoleStore(options));
  useEffect(() => {
    const stopStoring = keepGridSwitchStored(store);
    void store.start();
    return () => {
      stopStoring();
      store.dispose();
    };
  }, [store]);
  return store;
}

/**
 * Mounts the session stream for the application shell: follows the W&B switch and
 * restarts the flush timer when the signed-in account changes.
 */
export function useSessionStream(store: ConsoleStore, wandbMode: number, accountId: string | null): SessionStream | null {
  const [stream, setStream] = useState<SessionStream | null>(null);
  useEffect(() => {
    const created = createSessionStream(store);
    setStream(created);
    return () => created.dispose();
  }, [store]);
  useEffect(() => {
    stream?.setWandbMode(wandbMode);
  }, [stream, wandbMode]);
  useEffect(() => {
    stream?.accountChanged();
  }, [stream, accountId]);
  return stream;
}

/**
 * The Composer's store, held by the shell so the Composer may come and go. It has no
 * timers, and a transcript that lands after the shell is gone changes nothing anyone
 * reads, so it needs no disposal.
 */
export function useComposerStore(store: ConsoleStore): ComposerStore {
  const [composer] = useState(() => createComposerStore(store));
  return composer;
}
