import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Activity, LayoutDashboard, Lock, LogOut, Shield, User } from 'lucide-react';
import { isDesktopHost, quitApp, setToolbarExpanded, startResize } from '../lib/hostCommands';
import { followDocumentMotion, startDecorativeMotion } from '../lib/motion';
import { ConsolePanel } from '../console/components/ConsolePanel';
import { Composer } from '../console/components/Composer';
import { Toolbar } from '../console/components/Toolbar';
import { useComposerStore, useConsoleLifecycle, useSessionStream } from '../console/hooks/useConsoleStore';
import { clampWandbMode, type WandbMode } from '../console/store/sessionStream';
import type { AccountService, AccountUser } from '../profile/account/accountService';
import { SignInModal } from '../profile/account/SignInModal';
import { Dashboard } from './Dashboard';
import { collapsedHeight, footerBadge, type Page, sameUser } from './pages';
import { loadVaultKeys } from './vaultHints';
import { Texture } from '../lib/texture';

// The pages around the console load when first opened: the window starts with the console alone.
const ProfilePage = lazy(() => import('../profile/page/ProfilePage').then((m) => ({ default: m.ProfilePage })));
const TelemetryPage = lazy(() => import('./TelemetryPage').then((m) => ({ default: m.TelemetryPage })));
const ProtectionsPage = lazy(() => import('./ProtectionsPage').then((m) => ({ default: m.ProtectionsPage })));

const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;

/** The interface's root: toolbar, header, the four pages and the footer. */
export function AppShell({ account }: { account: AccountService }) {
  const [page, setPage] = useState<Page>('dashboard');
  const [minimized, setMinimized] = useState(false);
  const [user, setUserRecord] = useState<AccountUser | null>(null);
  // Every token refresh hands over a new session object: only a different user is a change.
  const setUser = useCallback((next: AccountUser | null) => setUserRecord((u) => (sameUser(u, next) ? u : next)), []);
  const [menuBottom, setMenuBottom] = useState<number | null>(null);
  const [signInOpen, setSignInOpen] = useState(false);
  const [wandbMode, setWandbMode] = useState<WandbMode>(0);
  const store = useConsoleLifecycle();
  const composer = useComposerStore(store);
  useSessionStream(store, wandbMode, user?.id ?? null);

  // The window takes the toolbar's height when minimized, and grows to hold the vault
  // drop-down while it is open there. Expanded, the drop-down fits and the user's size stays.
  const menuHeight = minimized ? menuBottom : null;
  useLayoutEffect(() => {
    if (!isDesktopHost()) return;
    const height = document.getElementById('ab-toolbar')?.getBoundingClientRect().height;
    setToolbarExpanded(!minimized, collapsedHeight(height, menuHeight)).catch(() => {});
  }, [minimized, menuHeight]);

  // Animations run only where they are seen: not while collapsed or hidden, not out of view.
  useEffect(() => followDocumentMotion(minimized), [minimized]);
  useEffect(() => startDecorativeMotion(), []);

  useEffect(() => {
    let live = true;
    account
      .currentUser()
      .then((u) => {
        if (live) setUser(u);
      })
      .catch(() => {});
    const cancel = account.onUserChange((u) => setUser(u));
    return () => {
      live = false;
      cancel();
    };
  }, [account, setUser]);

  // Hints follow the signed-in user; a load outrun by another change is dropped.
  const loadGeneration = useRef(0);
  useEffect(() => {
    const generation = ++loadGeneration.current;
    const current = () => generation === loadGeneration.current;
    void loadVaultKeys(user !== null, isDesktopHost(), current).then((hints) => {
      if (current()) store.getState().setVaultKeys(hints);
    });
  }, [user, store]);

  const go = useCallback((next: Page) => {
    setPage(next);
    setMinimized(false);
    window.scrollTo(0, 0);
  }, []);

  return (
    <div className={`min-h-screen text-slate-200 ${minimized ? '' : 'copper-page relative isolate'}`}>
      {!minimized && <Texture kind="stripes" />}
      <Toolbar
        store={store}
        minimized={minimized}
        onToggleMinimized={() => setMinimized((m) => !m)}
        onVaultMenuBottom={setMenuBottom}
        wandbMode={wandbMode}
        onWandbChange={(m) => setWandbMode(clampWandbMode(m))}
        onQuit={() => {
          if (isDesktopHost()) quitApp().catch(() => {});
        }}
        onStartResize={() => {
          if (isDesktopHost()) startResize().catch(() => {});
        }}
      />
      {!minimized && (
        <div className="flex flex-col items-center gap-3 px-3 pb-4 pt-[60px]">
          <Header
            page={page}
            user={user}
            onPage={go}
            onSignIn={() => setSignInOpen(true)}
            onSignOut={() => void account.signOut()}
          />
          <main className="w-full max-w-[80rem] rounded-2xl border border-white/10 bg-black/45 p-3 shadow-xl md:p-5">
            {page === 'dashboard' && (
              <Dashboard>
                <Composer store={store} composer={composer} />
                <ConsolePanel store={store} wandbMode={wandbMode} onWandbChange={(m) => setWandbMode(clampWandbMode(m))} />
              </Dashboard>
            )}
            <Suspense fallback={null}>
              {page === 'profile' && (
                <ProfilePage account={account} user={user} console={store} onSignIn={() => setSignInOpen(true)} />
              )}
              {page === 'telemetry' && <TelemetryPage />}
              {page === 'protections' && <ProtectionsPage />}
            </Suspense>
          </main>
          <Footer />
        </div>
      )}
      <SignInModal open={signInOpen} onClose={() => setSignInOpen(false)} account={account} />
    </div>
  );
}

const pageButton = 'focus-ring flex items-center gap-1 rounded px-2 py-1 font-mono text-[10px] tracking-widest transition-colors';

function PageButton({
  current,
  onClick,
  icon,
  label,
}: {
  current: boolean;
  onClick: () => void;
  icon: React.ReactNode;
  label: string;
}) {
  return (
    <button
      type="button"
      aria-current={current ? 'page' : undefined}
      onClick={onClick}
      className={`${pageButton} ${current ? 'bg-emerald-500 text-black' : 'text-slate-400 hover:text-emerald-300'}`}
    >
      {icon}
      {/* Narrow windows show the icon alone; the way back to every page stays. */}
      <span className="sr-only sm:not-sr-only">{label}</span>
    </button>
  );
}

interface HeaderProps {
  page: Page;
  user: AccountUser | null;
  onPage: (page: Page) => void;
  onSignIn: () => void;
  onSignOut: () => void;
}

function Header({ page, user, onPage, onSignIn, onSignOut }: HeaderProps) {
  return (
    <nav
      aria-label="Pages"
      className="flex w-full max-w-[80rem] flex-wrap items-center justify-between gap-2 rounded-2xl border border-white/10 bg-black/60 px-3 py-2"
    >
      <div className="flex items-center gap-3">
        <div className="flex items-center gap-1.5">
          <span aria-hidden className="h-2 w-2 animate-pulse rounded-full bg-emerald-400 shadow-[0_0_8px_rgba(52,211,153,0.9)]" />
          <span className="font-mono text-sm font-bold tracking-[0.25em] text-slate-100">CORVELLA</span>
        </div>
        <div className="flex items-center gap-1">
          <PageButton
            current={page === 'dashboard'}
            onClick={() => onPage('dashboard')}
            icon={<LayoutDashboard aria-hidden size={11} />}
            label="DASH"
          />
          {user !== null && (
            <PageButton
              current={page === 'profile'}
              onClick={() => onPage('profile')}
              icon={<User aria-hidden size={11} />}
              label="PROFILE"
            />
          )}
          <PageButton
            current={page === 'telemetry'}
            onClick={() => onPage('telemetry')}
            icon={<Activity aria-hidden size={11} />}
            label="TELEM"
          />
        </div>
      </div>
      <div className="flex items-center gap-1.5">
        {user !== null ? (
          <>
            <button
              type="button"
              onClick={() => onPage('profile')}
              className={`${pageButton} max-w-[180px] border border-slate-700 text-slate-300 hover:border-emerald-500`}
            >
              <User aria-hidden size={11} className="shrink-0" />
              <span className="max-w-[140px] truncate normal-case tracking-normal">{user.email}</span>
            </button>
            <button
              type="button"
              onClick={onSignOut}
              className={`${pageButton} border border-slate-700 text-slate-300 hover:border-rose-500 hover:text-rose-300`}
            >
              <LogOut aria-hidden size={11} /> LOG OUT
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              aria-current={page === 'profile' ? 'page' : undefined}
              onClick={() => onPage('profile')}
              className={`${pageButton} ${page === 'profile' ? 'bg-emerald-500 text-black' : 'border border-slate-700 text-slate-300 hover:border-emerald-500'}`}
            >
              <User aria-hidden size={11} /> PROFILE
            </button>
            <button
              type="button"
              onClick={onSignIn}
              className={`${pageButton} border border-emerald-600 text-emerald-300 hover:bg-emerald-500/10`}
            >
              LOG IN
            </button>
          </>
        )}
        <button
          type="button"
          aria-current={page === 'protections' ? 'page' : undefined}
          onClick={() => onPage('protections')}
          className={`${pageButton} ${page === 'protections' ? 'bg-emerald-500 text-black' : 'border border-slate-700 text-slate-300 hover:border-emerald-500'}`}
        >
          <Shield aria-hidden size={11} /> PROTECTIONS
        </button>
      </div>
    </nav>
  );
}

function Footer() {
  return (
    <footer className="flex w-full max-w-[80rem] items-center justify-between rounded-2xl border border-white/10 bg-black/60 px-4 py-2 font-mono text-[10px]">
      <span className="flex items-center gap-2 tracking-[0.3em] text-slate-400">
        <span aria-hidden className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400" />
        CORVELLA SECURITY PLATFORM
      </span>
      <span className="flex items-center gap-1 rounded border border-emerald-700 px-2 py-0.5 tracking-widest text-emerald-300">
        <Lock aria-hidden size={10} /> {footerBadge(userAgent)}
      </span>
    </footer>
  );
}
