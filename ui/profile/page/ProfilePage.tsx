import { useEffect, useState } from 'react';
import type { ConsoleStore } from '../../console/store/store';
import { findEnvFiles, isDesktopHost, postSiemEvent, probeLocalPort, readEnvFile, scanLocalPorts } from '../../lib/hostCommands';
import type { AccountService, AccountUser } from '../account/accountService';
import { AccountSection, ChangePasswordSection } from '../account/AccountSections';
import { AuditSection } from '../audit/AuditSection';
import { EnvironmentSection } from '../environment/EnvironmentSection';
import { ApiKeysSection } from '../keys/ApiKeysSection';
import { TokenSection } from '../tokens/TokenSection';
import { createProfileStore, type ProfileStore } from './profileStore';

interface Props {
  account: AccountService;
  user: AccountUser | null;
  console: ConsoleStore;
  onSignIn: () => void;
}

/** The profile page; its state lives as long as the page is shown. */
export function ProfilePage({ account, user, console: consoleStore, onSignIn }: Props) {
  // Created and disposed in the same effect: React may run effects twice, and a store
  // disposed by the first run must not be the one the page keeps using.
  const [store, setStore] = useState<ProfileStore | null>(null);
  useEffect(() => {
    const created = createProfileStore({
      account,
      host: {
        isDesktop: isDesktopHost,
        scanLocalPorts,
        probeLocalPort,
        findEnvFiles,
        readEnvFile,
        postSiemEvent,
        fetch: (input, init) => window.fetch(input, init),
      },
      links: {
        onLocalDetected: (found) => consoleStore.getState().applyLocalDetection(found),
        hasLocalChannel: () => Object.values(consoleStore.getState().channels).some((c) => c.isLocal),
      },
    });
    setStore(created);
    void created.getState().refreshVaultHints();
    return () => created.dispose();
  }, [account, consoleStore]);
  useEffect(() => {
    if (store !== null) void store.getState().loadTokenRows(user);
  }, [store, user]);

  return (
    <div className="flex flex-col gap-4">
      <AccountSection user={user} configured={account.configured} onSignIn={onSignIn} />
      <ChangePasswordSection account={account} />
      {store !== null && (
        <>
          <EnvironmentSection store={store} />
          <ApiKeysSection store={store} />
          <TokenSection store={store} user={user} />
          <AuditSection store={store} />
        </>
      )}
    </div>
  );
}
