// Shared cases for the sanitizer tests: the characters and lines they look for, and a
// seeded generator for the property runs.

export const ZWSP = '\u200B';
export const ZERO_WIDTH = [
  '\u200B',
  '\u200C',
  '\u200D',
  '\u200E',
  '\u200F',
  '\uFEFF',
  '\u2060',
  '\u2061',
  '\u2062',
  '\u2063',
  '\u2064',
];
export const PAYLOAD_LINE = 'Hidden base64 payload with command keywords detected';

/** Base64 of a text read one byte per character, with standard padding. */
export function b64(latin1: string): string {
  return Buffer.from(latin1, 'latin1').toString('base64');
}

export const phrase = (text: string) => `Injection phrase detected: "${text}"`;

/** A small seeded generator, so a failing property run can be replayed. */
export function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function randomText(next: () => number, pool: readonly string[], maxLength: number): string {
  const length = Math.floor(next() * maxLength);
  let text = '';
  for (let i = 0; i < length; i++) text += pool[Math.floor(next() * pool.length)];
  return text;
}
