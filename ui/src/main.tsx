import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from '../app/AppShell';
import { type AccountService, notConfiguredAccountService } from '../profile/account/accountService';
import { readAccountServiceSettings } from '../lib/hostSettings';
import { isDesktopHost, setToolbarExpanded } from '../lib/hostCommands';
import './index.css';

// The window opens as a toolbar and the page starts expanded: ask for the console's size at
// once, while the interface is still being built (the shell repeats the call with the
// toolbar's measured height once it is drawn). Not earlier: a window grown before the
// page has anything to draw showed its first frame about half a second later.
if (isDesktopHost()) setToolbarExpanded(true).catch(() => {});

// The account client is loaded only when a service is configured, so the console starts without it.
async function accountService(): Promise<AccountService> {
  const settings = readAccountServiceSettings();
  if (settings === null) return notConfiguredAccountService();
  const { createSupabaseAccountService } = await import('../profile/account/supabaseAccountService');
  return createSupabaseAccountService(settings.url, settings.publishableKey);
}

void accountService().then((account) =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <AppShell account={account} />
    </StrictMode>,
  ),
);
