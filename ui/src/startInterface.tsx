import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from '../app/AppShell';
import { type AccountService, notConfiguredAccountService } from '../profile/account/accountService';
import { readAccountServiceSettings } from '../lib/hostSettings';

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
