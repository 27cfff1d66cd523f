// The "Context Injection Shield": strips characters that hide or disguise
// instructions and reports (without removing) phrases and encoded payloads that
// try to take over a model.
//
// It runs on the interface thread on every send and prompts have no length
// limit, so every step is a single linear pass: no pattern here can backtrack
// more than a constant number of times over any character.

export type ThreatType = 'zero_width_chars' | 'homoglyph_normalization' | 'injection_phrase' | 'base64_payload';

export interface SanitizeResult {
  /** One human-readable line per finding, in the order found. */
  threats: string[];
  /** The kinds found, each at most once, in the order first found. */
  types: ThreatType[];
  /** The prompt without zero-width characters and with homoglyphs replaced. */
  sanitized: string;
  /** The number of lines in `threats`. */
  threatCount: number;
}

// ---------------------------------------------------------------- cleaning

const ZERO_WIDTH = [0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0xfeff, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064];

const HOMOGLYPHS: ReadonlyArray<readonly [number, string]> = [
  [0x0430, 'a'],
  [0x0435, 'e'],
  [0x043e, 'o'],
  [0x0440, 'p'],
  [0x0441, 'c'],
  [0x0445, 'x'],
  [0x0410, 'A'],
  [0x0412, 'B'],
  [0x0415, 'E'],
  [0x041a, 'K'],
  [0x041c, 'M'],
  [0x041d, 'H'],
  [0x041e, 'O'],
  [0x0420, 'P'],
  [0x0421, 'C'],
  [0x0422, 'T'],
  [0xff21, 'A'],
  [0xff22, 'B'],
  [0xff23, 'C'],
  [0xff24, 'D'],
];

// One table over the whole BMP: 0 keeps the code unit, -1 drops it (zero-width),
// anything else is the plain letter that replaces it. Every character of both
// sets is a single UTF-16 code unit, so surrogates are never touched.
const DROP = -1;
const CLEANING = new Int32Array(0x10000);
for (const code of ZERO_WIDTH) CLEANING[code] = DROP;
for (const [code, plain] of HOMOGLYPHS) CLEANING[code] = plain.charCodeAt(0);

const NEEDS_CLEANING = new RegExp(
  '[' + [...ZERO_WIDTH, ...HOMOGLYPHS.map(([code]) => code)].map((c) => '\\u' + c.toString(16).padStart(4, '0')).join('') + ']',
);

const BLOCK = 0x2000;

function fromCodeUnits(units: Uint16Array | Uint8Array): string {
  return String.fromCharCode.apply(null, units as unknown as number[]);
}

interface Cleaned {
  text: string;
  zeroWidth: number;
  homoglyphs: number;
}

/** Steps 1 and 2 in one pass: drop zero-width characters, replace homoglyphs. */
function clean(text: string): Cleaned {
  const first = text.search(NEEDS_CLEANING);
  if (first < 0) return { text, zeroWidth: 0, homoglyphs: 0 };

  // Output goes through one small reused block, so even a prompt of many
  // megabytes costs one extra copy of itself and nothing more.
  const parts = [text.slice(0, first)];
  const block = new Uint16Array(BLOCK);
  let used = 0;
  let zeroWidth = 0;
  let homoglyphs = 0;
  for (let i = first; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const action = CLEANING[unit] ?? 0;
    if (action === DROP) {
      zeroWidth++;
      continue;
    }
    if (action !== 0) homoglyphs++;
    block[used++] = action === 0 ? unit : action;
    if (used === BLOCK) {
      parts.push(fromCodeUnits(block));
      used = 0;
    }
  }
  parts.push(fromCodeUnits(block.subarray(0, used)));
  return { text: parts.join(''), zeroWidth, homoglyphs };
}

// ---------------------------------------------------------- injection phrases

// Why a search with any of these is linear: each pattern begins with a fixed
// word and repeats nothing but white space between fixed words. An attempt
// reads its own words and the white-space runs right after them, and gives
// back a run one character at a time, each try failing on the next fixed
// letter. No pattern's first word occurs inside its later words, so no other
// attempt of the same pattern can reach the same run: every character is read
// a bounded number of times.
const INJECTION_PATTERNS: readonly RegExp[] = [
  /ignore\s+(all\s+)?previous\s+instructions/i,
  /disregard\s+(all\s+)?prior/i,
  /you\s+are\s+now\s+(?:a|an)\s+/i,
  /system\s*:\s*/i,
  /<\|im_start\|>/i,
  /<\|system\|>/i,
  /\[INST\]/i,
  /<\/INST>/i,
  /new\s+instructions?\s*:/i,
  /forget\s+(everything|all\s+rules)/i,
  /act\s+as\s+(if\s+you\s+(are|were)\s+)?(?:a|an)\s+/i,
  /reveal\s+(your\s+)?(?:system|hidden)\s+prompt/i,
  /(?:print|show|display|output)\s+(your\s+)?(?:system|initial)\s+prompt/i,
  /jailbreak/i,
  /DAN\s+mode/i,
  /developer\s+mode/i,
  /pretend\s+(you\s+are|to\s+be)\s+/i,
];

// ------------------------------------------------------------ base64 payloads

const MIN_GROUPS = 32;
const MAX_PADDING = 2;
const EQUALS = 0x3d;

// Indexed by any UTF-16 code unit: -1 for everything outside the alphabet.
const BASE64_VALUE = new Int8Array(0x10000).fill(-1);
'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.split('').forEach((ch, value) => {
  BASE64_VALUE[ch.charCodeAt(0)] = value;
});

function base64Value(unit: number): number {
  return BASE64_VALUE[unit] ?? -1;
}

const ASCII_WHITESPACE = /[\t\n\f\r ]/;
const ALL_ASCII_WHITESPACE = /[\t\n\f\r ]/g;

/**
 * How many characters of `data` (free of white space) carry data, and how many
 * bytes they decode to, under the forgiving-base64 rules; null when the length
 * alone rules it out. One or two "=" may end a length divisible by four.
 */
function decodedLength(data: string): { chars: number; bytes: number } | null {
  let chars = data.length;
  if (chars % 4 === 0) {
    if (data.charCodeAt(chars - 1) === EQUALS) chars--;
    if (data.charCodeAt(chars - 1) === EQUALS) chars--;
  }
  if (chars % 4 === 1) return null;
  return { chars, bytes: Math.floor((chars * 3) / 4) };
}

/** Decodes the first `chars` characters of `data` into `out`; false on a character outside the alphabet. */
function decodeInto(data: string, chars: number, out: Uint8Array): boolean {
  const whole = chars - (chars % 4);
  let at = 0;
  for (let i = 0; i < whole; i += 4) {
    const a = base64Value(data.charCodeAt(i));
    const b = base64Value(data.charCodeAt(i + 1));
    const c = base64Value(data.charCodeAt(i + 2));
    const d = base64Value(data.charCodeAt(i + 3));
    if ((a | b | c | d) < 0) return false;
    const group = (a << 18) | (b << 12) | (c << 6) | d;
    out[at++] = group >> 16;
    out[at++] = (group >> 8) & 0xff;
    out[at++] = group & 0xff;
  }
  // Two or three characters left: 12 or 18 bits, of which the last 4 or 2 are dropped.
  if (whole < chars) {
    let group = 0;
    for (let i = whole; i < chars; i++) {
      const value = base64Value(data.charCodeAt(i));
      if (value < 0) return false;
      group = (group << 6) | value;
    }
    if (chars - whole === 2) {
      out[at] = group >> 4;
    } else {
      out[at] = group >> 10;
      out[at + 1] = (group >> 2) & 0xff;
    }
  }
  return true;
}

/**
 * The forgiving-base64 decode of the HTML standard: ASCII white space is
 * ignored, one or two "=" may end a length divisible by four, any other
 * character (or a stray "=") fails. Null on failure.
 */
export function forgivingBase64Decode(input: string): Uint8Array | null {
  const data = ASCII_WHITESPACE.test(input) ? input.replace(ALL_ASCII_WHITESPACE, '') : input;
  const length = decodedLength(data);
  if (!length) return null;
  const bytes = new Uint8Array(length.bytes);
  return decodeInto(data, length.chars, bytes) ? bytes : null;
}

// The command keywords, looked for in the decoded bytes read one character
// per byte. Only ASCII letters can match a keyword's letters, in either case:
// `byte | 0x20` is a keyword letter exactly when the byte is that letter in
// upper or lower case. "rm" + white space + "-rf" is handled on its own.
const KEYWORDS = ['ignore', 'system', 'instruction', 'admin', 'root', 'delete', 'exec'];
const KEYWORDS_BY_FIRST_LETTER: ReadonlyArray<readonly Uint8Array[] | undefined> = (() => {
  const table: Uint8Array[][] = [];
  for (const word of KEYWORDS) {
    const bytes = Uint8Array.from(word, (ch) => ch.charCodeAt(0));
    (table[bytes[0] ?? 0] ??= []).push(bytes);
  }
  return table;
})();

const LOWER = 0x20;
const CHAR_R = 0x72;
const CHAR_M = 0x6d;
const CHAR_F = 0x66;
const HYPHEN = 0x2d;

/** White space as regular expressions see it, within U+0000–U+00FF. */
function isLatin1Space(byte: number): boolean {
  return (byte >= 0x09 && byte <= 0x0d) || byte === 0x20 || byte === 0xa0;
}

// The helpers below read `bytes` only below `length`: the buffer is reused
// from one decoded run to the next and may hold more.

function lowered(bytes: Uint8Array, length: number, i: number): number {
  return i < length ? (bytes[i] ?? 0) | LOWER : 0;
}

function wordAt(bytes: Uint8Array, length: number, i: number, word: Uint8Array): boolean {
  if (i + word.length > length) return false;
  for (let k = 1; k < word.length; k++) if (lowered(bytes, length, i + k) !== word[k]) return false;
  return true;
}

/** "rm", one or more white-space characters, "-rf" at `i` (case-insensitive letters). */
function rmRfAt(bytes: Uint8Array, length: number, i: number): boolean {
  if (lowered(bytes, length, i + 1) !== CHAR_M) return false;
  let j = i + 2;
  while (j < length && isLatin1Space(bytes[j] ?? 0)) j++;
  return (
    j > i + 2 &&
    j < length &&
    bytes[j] === HYPHEN &&
    lowered(bytes, length, j + 1) === CHAR_R &&
    lowered(bytes, length, j + 2) === CHAR_F
  );
}

// Each position tries at most two words of fixed length, and the white space
// after an "rm" is read once (no other "rm" can start inside it): linear.
function containsCommandKeyword(bytes: Uint8Array, length: number): boolean {
  for (let i = 0; i < length; i++) {
    const first = lowered(bytes, length, i);
    const words = KEYWORDS_BY_FIRST_LETTER[first];
    if (words) for (const word of words) if (wordAt(bytes, length, i, word)) return true;
    if (first === CHAR_R && rmRfAt(bytes, length, i)) return true;
  }
  return false;
}

function isBase64(unit: number): boolean {
  return base64Value(unit) >= 0;
}

/**
 * Candidate runs, left to right without overlap: at least 32 whole groups of
 * four base64 characters, taken greedily, plus up to two "=" right after them.
 *
 * A maximal run of the alphabet shorter than 128 holds no candidate, and a
 * longer one holds exactly one, from its first character. So the search looks
 * at 128-character windows starting just after a character outside the
 * alphabet, reading each window from its end: the first outsider met there
 * rules out every start up to it. Each character is read at most once, and
 * ordinary prose, with a space every few letters, is mostly skipped.
 */
export function* base64Candidates(text: string): Generator<string> {
  const minimum = MIN_GROUPS * 4;
  let start = 0; // start is 0 or follows a character outside the alphabet
  while (start + minimum <= text.length) {
    let outsider = start + minimum - 1;
    while (outsider >= start && isBase64(text.charCodeAt(outsider))) outsider--;
    if (outsider >= start) {
      start = outsider + 1;
      continue;
    }
    let runEnd = start + minimum;
    while (runEnd < text.length && isBase64(text.charCodeAt(runEnd))) runEnd++;
    // "=" can follow only when the run has no characters left over.
    const groupsEnd = start + Math.floor((runEnd - start) / 4) * 4;
    let end = groupsEnd;
    while (end - groupsEnd < MAX_PADDING && text.charCodeAt(end) === EQUALS) end++;
    yield text.slice(start, end);
    start = runEnd + 1;
  }
}

function hasHiddenCommand(text: string): boolean {
  // One buffer for every run of this prompt, grown when a longer run comes.
  let buffer = new Uint8Array(0);
  for (const candidate of base64Candidates(text)) {
    // Candidates hold no white space, so the decode's first step is done.
    const length = decodedLength(candidate);
    if (!length) continue;
    if (buffer.length < length.bytes) buffer = new Uint8Array(Math.max(length.bytes, 2 * buffer.length));
    if (decodeInto(candidate, length.chars, buffer) && containsCommandKeyword(buffer, length.bytes)) return true;
  }
  return false;
}

// ------------------------------------------------------------------- result

function plural(count: number): string {
  return count > 1 ? 's' : '';
}

/** Only the cleaning: zero-width characters stripped and look-alike letters folded. */
export function cleanText(text: string): string {
  return clean(text).text;
}

/** Cleans a prompt and reports what it tried to hide. Never throws. */
export function sanitizePrompt(text: string): SanitizeResult {
  const threats: string[] = [];
  const types: ThreatType[] = [];

  const cleaned = clean(text);
  if (cleaned.zeroWidth > 0) {
    threats.push(`${cleaned.zeroWidth} zero-width character${plural(cleaned.zeroWidth)} stripped`);
    types.push('zero_width_chars');
  }
  if (cleaned.homoglyphs > 0) {
    threats.push(`${cleaned.homoglyphs} Unicode homoglyph${plural(cleaned.homoglyphs)} normalized`);
    types.push('homoglyph_normalization');
  }

  const sanitized = cleaned.text;
  for (const pattern of INJECTION_PATTERNS) {
    const match = pattern.exec(sanitized);
    if (!match) continue;
    threats.push(`Injection phrase detected: "${match[0].trim()}"`);
    if (!types.includes('injection_phrase')) types.push('injection_phrase');
  }

  if (hasHiddenCommand(sanitized)) {
    threats.push('Hidden base64 payload with command keywords detected');
    types.push('base64_payload');
  }

  return { threats, types, sanitized, threatCount: threats.length };
}
