// Token balances: the draft-to-row conversion and the card's display values.

export interface TokenValues {
  balance: number;
  monthly_limit: number | null;
  reset_date: string | null;
  notes: string | null;
}

export interface TokenDraft {
  balance: string;
  monthly_limit: string;
  reset_date: string;
  notes: string;
}

export const EMPTY_DRAFT: TokenDraft = { balance: '', monthly_limit: '', reset_date: '', notes: '' };

/** A base-10 integer read from the start of the text (after leading white space), as parseInt reads it; NaN when none. */
export function leadingInteger(text: string): number {
  return Number.parseInt(text, 10);
}

/** The four values a save stores: an empty or unreadable balance is 0, every other empty field null. */
export function draftToValues(draft: TokenDraft): TokenValues {
  const balance = leadingInteger(draft.balance);
  const limit = leadingInteger(draft.monthly_limit);
  return {
    balance: Number.isNaN(balance) ? 0 : balance,
    monthly_limit: draft.monthly_limit === '' ? null : Number.isNaN(limit) ? null : limit,
    reset_date: draft.reset_date === '' ? null : draft.reset_date,
    notes: draft.notes === '' ? null : draft.notes,
  };
}

export const draftIsEmpty = (draft: TokenDraft) =>
  draft.balance === '' && draft.monthly_limit === '' && draft.reset_date === '' && draft.notes === '';

const hasLimit = (row: TokenValues): row is TokenValues & { monthly_limit: number } =>
  row.monthly_limit !== null && row.monthly_limit !== 0;

export function usagePercent(row: TokenValues): number {
  return hasLimit(row) ? Math.min(100, Math.round((row.balance / row.monthly_limit) * 100)) : 0;
}

export function limitReached(row: TokenValues): boolean {
  return hasLimit(row) ? row.balance >= row.monthly_limit : false;
}

const EN_US = new Intl.NumberFormat('en-US');

/** "1,500 / 1,000 tokens", or "1,500 tokens" without a limit. */
export function balanceText(row: TokenValues): string {
  const limit = row.monthly_limit !== null ? ` / ${EN_US.format(row.monthly_limit)}` : '';
  return `${EN_US.format(row.balance)}${limit} tokens`;
}

export const showsBar = (row: TokenValues) => hasLimit(row);

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/**
 * "Mar 5" for 2027-03-05. The date is a calendar date, read from its digits rather than
 * through a time zone, so it is the same day everywhere; a text that is not a date shows as is.
 */
export function resetDateText(date: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (match === null) return date;
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > 31) return date;
  return `${MONTHS[month - 1]} ${day}`;
}

export function tokenSaveLabel(saved: boolean, hasRow: boolean): 'SAVED!' | 'UPDATE TOKEN' | 'SAVE TOKEN' {
  if (saved) return 'SAVED!';
  return hasRow ? 'UPDATE TOKEN' : 'SAVE TOKEN';
}

/** Reads rows of the table into a map by provider; a later row for a provider wins, malformed rows are dropped. */
export function rowsByProvider(rows: readonly unknown[]): Record<string, TokenValues> {
  const out: Record<string, TokenValues> = {};
  for (const raw of rows) {
    if (typeof raw !== 'object' || raw === null) continue;
    const r = raw as Record<string, unknown>;
    if (typeof r.provider !== 'string') continue;
    const int = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : null);
    out[r.provider] = {
      balance: int(r.balance) ?? 0,
      monthly_limit: int(r.monthly_limit),
      reset_date: typeof r.reset_date === 'string' ? r.reset_date : null,
      notes: typeof r.notes === 'string' ? r.notes : null,
    };
  }
  return out;
}
