import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from '../profile/shell/AppShell';
import { notConfiguredAccountService } from '../profile/account/accountService';
import './index.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppShell account={notConfiguredAccountService()} />
  </StrictMode>,
);
