// What the telemetry viewer shows and exports, worked out from the log's records. The
// log can be edited outside the app, so every function here takes any text or number
// and never throws: a value it cannot read is shown as it is.

import type { TelemetryEventRecord } from '../../lib/hostCommands';

export const PAGE_SIZE = 50;

export type Category = 'all' | 'tokens' | 'threats' | 'signatures';

export const CATEGORIES: readonly { key: Category; label: string }[] = [
  { key: 'all', label: 'ALL' },
  { key: 'tokens', label: 'TOKENS' },
  { key: 'threats', label: 'THREATS' },
  { key: 'signatures', label: 'SIGS' },
];

const MODEL_NAMES: Readonly<Record<string, string>> = {
  grok: 'Grok',
  claude: 'Claude',
  dream: 'Dream',
  ollama: 'Ollama',
  lmstudio: 'LM Studio',
  vllm: 'vLLM',
};

export function modelDisplayName(model: string): string {
  return Object.prototype.hasOwnProperty.call(MODEL_NAMES, model) ? MODEL_NAMES[model]! : model;
}

// --- Times -------------------------------------------------------------------

// A date and time with a zone, as the console writes it. Anything looser (a bare
// number, a date without zone) would be read by `Date` in surprising ways.
const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,9})?)?(?:Z|[+-]\d{2}:\d{2})$/;

/** The instant a `created_at` names, or null when it is not an ISO-8601 date and time. */
export function parseCreatedAt(createdAt: string): Date | null {
  if (!ISO_DATE_TIME.test(createdAt)) return null;
  // Fractions beyond milliseconds are cut: Date reads at most three digits reliably.
  const date = new Date(createdAt.replace(/(\.\d{3})\d+/, '$1'));
  return Number.isNaN(date.getTime()) ? null : date;
}

const timeFormats = new Map<string, Intl.DateTimeFormat>();

function timeFormat(timeZone: string | undefined): Intl.DateTimeFormat {
  const key = timeZone ?? '';
  let format = timeFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      month: 'short',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
      timeZone,
    });
    timeFormats.set(key, format);
  }
  return format;
}

/** The table's time: "Jan 05 14:03:09" in the given zone (the machine's by default). */
export function formatTime(createdAt: string, timeZone?: string): string {
  const date = parseCreatedAt(createdAt);
  if (!date) return createdAt;
  const parts = Object.fromEntries(
    timeFormat(timeZone)
      .formatToParts(date)
      .map((p) => [p.type, p.value]),
  );
  return `${parts.month} ${parts.day} ${parts.hour}:${parts.minute}:${parts.second}`;
}

/** The export's time: ISO-8601 UTC with milliseconds, or the text as it is. */
export function csvTime(createdAt: string): string {
  const date = parseCreatedAt(createdAt);
  return date ? date.toISOString() : createdAt;
}

// --- Numbers -----------------------------------------------------------------

/** A number with thousands separators: 1234567 → "1,234,567". */
export function formatCount(n: number): string {
  return Number.isFinite(n) ? n.toLocaleString('en-US') : String(n);
}

/**
 * A number in positional notation, never in exponent form: the digits of its shortest
 * form with the exponent written out (1e21 → "1000000000000000000000", 1e-7 → "0.0000001").
 */
export function plainDecimal(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  if (Object.is(n, -0)) return '0';
  const text = String(n);
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (!m) return text;
  const [, sign, lead, rest = '', exp] = m;
  const digits = lead! + rest;
  const point = 1 + Number(exp);
  if (point >= digits.length) return sign + digits + '0'.repeat(point - digits.length);
  if (point <= 0) return `${sign}0.${'0'.repeat(-point)}${digits}`;
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

/** `n` rounded to `places` decimals, in positional notation and without a "-" on zero. */
export function fixedDecimals(n: number, places: number): string {
  if (!Number.isFinite(n)) return String(n);
  // toFixed switches to exponent form from 1e21 on; such numbers have no fraction.
  const text = Math.abs(n) < 1e21 ? n.toFixed(places) : `${plainDecimal(n)}.${'0'.repeat(places)}`;
  return /^-0\.?0*$/.test(text) ? text.slice(1) : text;
}

/** The table's cost: "$" and 8 decimals. */
export function formatCostUsd(cost: number): string {
  return `$${fixedDecimals(cost, 8)}`;
}

/** The "Page Cost" card: the sum with 6 decimals, no currency sign. */
export function formatPageCost(cost: number): string {
  return fixedDecimals(cost, 6);
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

/** "101–120 of 120" for page 2 (zero-based) of 120 records. */
export function rangeText(page: number, total: number): string {
  return `${page * PAGE_SIZE + 1}–${Math.min((page + 1) * PAGE_SIZE, total)} of ${total}`;
}

export interface PageSums {
  tokens: number;
  cost: number;
}

export function pageSums(rows: readonly TelemetryEventRecord[]): PageSums {
  return rows.reduce((sum, row) => ({ tokens: sum.tokens + row.tokens_consumed, cost: sum.cost + row.cost_usd }), {
    tokens: 0,
    cost: 0,
  });
}

// --- Texts and colours -------------------------------------------------------

/** The last `n` characters of a text, counting emoji and other astral characters as one. */
function lastChars(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.slice(Math.max(0, chars.length - n)).join('');
}

/** Table cells show at most this many characters of a text; the CSV keeps it whole. */
export const CELL_CHARS = 200;

/**
 * A text as a table cell shows it: cut to CELL_CHARS with "…" after. The log can hold
 * a text of megabytes; laid out whole in a cell it would freeze the page.
 */
export function cellText(text: string): string {
  if (text.length <= CELL_CHARS) return text;
  // Never split a surrogate pair.
  const end = /[\uD800-\uDBFF]/.test(text[CELL_CHARS - 1]!) ? CELL_CHARS - 1 : CELL_CHARS;
  return `${text.slice(0, end)}…`;
}

export function sessionTail(sessionId: string): string {
  return lastChars(sessionId, 8);
}

export type Tint = 'rose' | 'sky' | 'slate' | 'emerald' | 'cyan';

export function eventTint(eventType: string): Tint {
  if (eventType === 'injection_blocked' || eventType === 'port_blocked') return 'rose';
  return eventType === 'agent_signature' ? 'sky' : 'slate';
}

export function modeTint(mode: string): Tint {
  if (mode === 'LOCAL') return 'emerald';
  return mode === 'LIVE_NO_KEY' ? 'rose' : 'cyan';
}

/** The path line names the machine the program runs on. */
export function storedOnlyText(userAgent: string): string {
  return /Macintosh|Mac OS X/.test(userAgent) ? 'Stored only on this Mac —' : 'Stored only on this computer —';
}

// --- CSV export --------------------------------------------------------------

export const CSV_HEADER = 'Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode';

/**
 * A text value for the CSV. A cell that begins with =, +, -, or @ (also after white
 * space, which spreadsheets skip, the no-break space included), a tab or a carriage
 * return would be run as a formula, so such a value gets a leading apostrophe.
 * Spreadsheets that split on ";" start a new cell after each one, whatever the quotes
 * say, so the same rule applies after every ";" inside the value. A comma, quote or
 * line break then puts the value in quotes (RFC 4180).
 */
export function csvText(value: string): string {
  const cells = value.replace(/;(?=\s*[=+\-@]|[\t\r])/gu, ";'");
  const safe = /^(?:\s*[=+\-@]|[\t\r])/u.test(cells) ? `'${cells}` : cells;
  return /[",\r\n]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

export function csvLine(row: TelemetryEventRecord): string {
  return [
    csvText(csvTime(row.created_at)),
    csvText(sessionTail(row.session_id)),
    csvText(modelDisplayName(row.model)),
    csvText(row.event_type),
    plainDecimal(row.tokens_consumed),
    fixedDecimals(row.cost_usd, 8),
    String(row.rft_level),
    csvText(row.wandb_mode),
  ].join(',');
}

/** The export of the rows on display: the header and one line per row, no final line feed. */
export function csvDocument(rows: readonly TelemetryEventRecord[]): string {
  return [CSV_HEADER, ...rows.map(csvLine)].join('\n');
}

export function csvFileName(nowMs: number): string {
  return `telemetry-${nowMs}.csv`;
}
