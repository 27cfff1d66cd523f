import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from '../profile/shell/AppShell';
import { notConfiguredAccountService } from '../profile/account/accountService';
import { createSupabaseAccountService } from '../profile/account/supabaseAccountService';
import { readAccountServiceSettings } from '../lib/hostSettings';
import './index.css';

const settings = readAccountServiceSettings();
const account =
  settings === null ? notConfiguredAccountService() : createSupabaseAccountService(settings.url, settings.publishableKey);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppShell account={account} />
  </StrictMode>,
);
