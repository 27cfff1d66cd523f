import { useEffect, useRef, useState } from 'react';
import { Lock, LogIn, User } from 'lucide-react';
import { type AccountService, type AccountUser, NOT_CONFIGURED } from './accountService';
import { passwordProblem } from './passwordRules';

const section = 'rounded-xl border border-slate-800 bg-black/50 p-4 font-mono';
const heading = 'flex items-center gap-2 text-sm font-bold uppercase tracking-widest text-emerald-300';

export function AccountSection({
  user,
  configured,
  onSignIn,
}: {
  user: AccountUser | null;
  configured: boolean;
  onSignIn: () => void;
}) {
  return (
    <section aria-labelledby="account-heading" className={section}>
      <div className="flex items-center gap-3">
        <span className="flex h-9 w-9 items-center justify-center rounded-md border border-emerald-600/60 bg-emerald-500/10 text-emerald-300">
          <User aria-hidden size={16} />
        </span>
        <h2 id="account-heading" className={heading}>
          Account
        </h2>
        {user === null && (
          <button
            type="button"
            onClick={onSignIn}
            className="focus-ring ml-auto flex items-center gap-1 rounded bg-emerald-500 px-3 py-1 text-[11px] font-bold tracking-widest text-black hover:bg-emerald-400"
          >
            <LogIn aria-hidden size={12} /> SIGN IN
          </button>
        )}
      </div>
      {user === null ? (
        <>
          <p className="mt-2 text-[11px] text-slate-400">Not signed in — environment detection below works anyway.</p>
          {!configured && <p className="mt-1 text-[11px] text-amber-300">{NOT_CONFIGURED}</p>}
        </>
      ) : (
        <p className="mt-2 break-all text-base text-slate-100">{user.email}</p>
      )}
    </section>
  );
}

export const PASSWORD_UPDATED = 'Password updated successfully.';

export function ChangePasswordSection({ account }: { account: AccountService }) {
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  // The button waits for both fields; Enter runs the checks whatever the fields hold, so
  // the user learns what is missing.
  const update = async () => {
    if (busy) return;
    setError(null);
    setSuccess(false);
    const problem = passwordProblem(password, confirm);
    if (problem !== null) {
      setError(problem);
      return;
    }
    setBusy(true);
    let result;
    try {
      result = await account.updatePassword(password);
    } catch (e) {
      result = { error: e instanceof Error ? e.message : String(e) };
    }
    setBusy(false);
    if (result.error !== null) {
      setError(result.error);
      return;
    }
    setSuccess(true);
    setPassword('');
    setConfirm('');
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSuccess(false), 4000);
  };

  const input = 'focus-ring mt-1 w-full rounded border border-slate-700 bg-black/60 px-2 py-1.5 text-xs text-slate-100';
  return (
    <section aria-labelledby="password-heading" className={section}>
      <h2 id="password-heading" className={heading}>
        <Lock aria-hidden size={14} className="text-emerald-400" /> Change Password
      </h2>
      <p className="mt-1 text-[11px] text-slate-500">Enter a new password below. You&apos;ll stay signed in after updating.</p>
      {error !== null && (
        <div role="alert" className="mt-2 rounded border border-rose-700 bg-rose-950/60 p-2 text-[11px] text-rose-200">
          {error}
        </div>
      )}
      {success && (
        <div role="status" className="mt-2 rounded border border-emerald-700 bg-emerald-950/60 p-2 text-[11px] text-emerald-200">
          {PASSWORD_UPDATED}
        </div>
      )}
      <div className="mt-2 grid gap-2 sm:grid-cols-2">
        <label className="text-[10px] tracking-widest text-slate-400">
          New Password
          <input
            type="password"
            value={password}
            placeholder="••••••••"
            autoComplete="new-password"
            onChange={(e) => setPassword(e.target.value)}
            className={input}
          />
        </label>
        <label className="text-[10px] tracking-widest text-slate-400">
          Confirm Password
          <input
            type="password"
            value={confirm}
            placeholder="••••••••"
            autoComplete="new-password"
            onChange={(e) => setConfirm(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void update();
            }}
            className={input}
          />
        </label>
      </div>
      <button
        type="button"
        disabled={busy || password === '' || confirm === ''}
        onClick={() => void update()}
        className="focus-ring mt-3 rounded bg-emerald-500 px-3 py-1.5 text-[11px] font-bold tracking-widest text-black hover:bg-emerald-400 disabled:cursor-not-allowed disabled:bg-slate-700 disabled:text-slate-400"
      >
        {busy ? 'UPDATING…' : 'UPDATE PASSWORD'}
      </button>
    </section>
  );
}
