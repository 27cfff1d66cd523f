import { useRef, useState } from 'react';
import { X } from 'lucide-react';
import type { AccountService } from './accountService';

export const AUTH_FAILED = 'Authentication failed';

interface SignInModalProps {
  open: boolean;
  onClose: () => void;
  account: AccountService;
}

/** Email and password sign-in; success closes it and the shell learns the user from the service. */
export function SignInModal({ open, onClose, account }: SignInModalProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Each opening of the dialog is its own attempt: a sign-in still running when the
  // dialog closes must not write its error or close a dialog opened since.
  const opening = useRef(0);

  const close = () => {
    opening.current += 1;
    setEmail('');
    setPassword('');
    setError(null);
    setBusy(false);
    onClose();
  };

  const signIn = async () => {
    if (busy || email === '' || password === '') return;
    const mine = opening.current;
    setBusy(true);
    setError(null);
    let failure: string | null;
    try {
      const result = await account.signIn(email, password);
      failure = result.error === null ? null : result.error || AUTH_FAILED;
    } catch (e) {
      failure = e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : AUTH_FAILED;
    }
    if (mine !== opening.current) return;
    setBusy(false);
    if (failure !== null) setError(failure);
    else close();
  };

  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 backdrop-blur-sm" onClick={close}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="sign-in-title"
        className="w-80 rounded-xl border border-slate-700 bg-[#0b0d0e] p-5 font-mono shadow-2xl"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-center justify-between">
          <h2 id="sign-in-title" className="flex items-center gap-2 text-sm font-bold text-slate-100">
            <span aria-hidden className="h-2 w-2 rounded-full bg-emerald-400 shadow-[0_0_8px_rgba(52,211,153,0.9)]" />
            Sign In
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={close}
            className="focus-ring rounded p-1 text-slate-400 hover:text-slate-100"
          >
            <X aria-hidden size={14} />
          </button>
        </div>
        <label className="mt-4 block text-[10px] tracking-widest text-slate-400">
          Email
          {/* Text, not type="email": the address is sent exactly as typed, and an email
              input would trim it. The hint still brings up the e-mail keyboard. */}
          <input
            type="text"
            inputMode="email"
            autoCapitalize="off"
            spellCheck={false}
            value={email}
            autoComplete="username"
            placeholder="you@example.com"
            onChange={(e) => setEmail(e.target.value)}
            className="focus-ring mt-1 w-full rounded border border-slate-700 bg-black/60 px-2 py-1.5 text-xs text-slate-100"
          />
        </label>
        <label className="mt-3 block text-[10px] tracking-widest text-slate-400">
          Password
          <input
            type="password"
            value={password}
            autoComplete="current-password"
            placeholder="••••••••"
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void signIn();
            }}
            className="focus-ring mt-1 w-full rounded border border-slate-700 bg-black/60 px-2 py-1.5 text-xs text-slate-100"
          />
        </label>
        {error !== null && (
          <div role="alert" className="mt-3 rounded border border-rose-700 bg-rose-950/60 p-2 text-[11px] text-rose-200">
            {error}
          </div>
        )}
        <button
          type="button"
          disabled={busy || email === '' || password === ''}
          onClick={() => void signIn()}
          className="focus-ring mt-4 w-full rounded bg-emerald-500 py-1.5 text-xs font-bold tracking-widest text-black hover:bg-emerald-400 disabled:cursor-not-allowed disabled:bg-slate-700 disabled:text-slate-400"
        >
          {busy ? 'PROCESSING…' : 'SIGN IN'}
        </button>
      </div>
    </div>
  );
}
