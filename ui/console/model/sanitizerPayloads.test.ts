// @vitest-environment node
// The sanitizer on encoded payloads: finding base64 candidates, decoding them, and searching them for keywords.

import { describe, expect, it } from 'vitest';
import { base64Candidates, forgivingBase64Decode, sanitizePrompt } from './sanitizer';
import { b64, PAYLOAD_LINE, random, randomText, ZWSP } from '../testing/sanitizerFixtures';

describe('sanitizePrompt: encoded payloads', () => {
  // 96 bytes encode to exactly 128 characters, 93 to 124, 99 to 132.
  const run128 = b64('x'.repeat(90) + 'rm -rf');
  const clean128 = b64('y'.repeat(96));
  const keywordAt = (bytes: number, keyword: string) => b64('z'.repeat(bytes - keyword.length) + keyword);

  it('builds its fixtures at the intended lengths', () => {
    expect([run128.length, clean128.length, keywordAt(93, 'exec').length, keywordAt(99, 'delete').length]).toEqual([
      128, 128, 124, 132,
    ]);
  });

  it.each([
    { name: 'a 128-character run with rm -rf', input: `look: ${run128} ok`, found: true },
    { name: 'a run without keywords', input: clean128, found: false },
    { name: 'a 124-character run with a keyword', input: keywordAt(93, 'exec'), found: false },
    { name: 'a 132-character run with the keyword in its 33rd group', input: keywordAt(99, 'delete'), found: true },
    { name: 'the same 132 characters cut to 128', input: keywordAt(99, 'delete').slice(0, 128), found: false },
    { name: 'a keyword only in upper case', input: keywordAt(96, 'SYSTEM'), found: true },
    { name: 'a keyword in mixed case', input: keywordAt(96, 'InStRuCtIoN'), found: true },
    { name: 'rm and -rf across a tab and spaces', input: keywordAt(96, 'rm \t -rf'), found: true },
    { name: 'rm and -rf across a no-break space byte', input: keywordAt(96, 'rm\xA0-rf'), found: true },
    { name: 'rm-rf with no white space', input: keywordAt(96, 'xrm-rf'), found: false },
    { name: 'a keyword inside a longer word', input: keywordAt(96, 'rooted'), found: true },
    { name: 'keywords in the plain text only', input: `rm -rf / system admin exec ${clean128}`, found: false },
    { name: 'a run split by spaces into two short halves', input: `${run128.slice(0, 64)} ${run128.slice(64)}`, found: false },
    { name: 'a run split by a zero-width space', input: `${run128.slice(0, 64)}${ZWSP}${run128.slice(64)}`, found: true },
    { name: 'a run split by a URL-safe character', input: `${run128.slice(0, 64)}-${run128.slice(64)}`, found: false },
    { name: 'a run between non-ASCII letters', input: `é${run128}é`, found: true },
    {
      name: 'a run completed by fullwidth letters',
      input: `\uFF21\uFF21${b64('\0'.repeat(3) + 'x'.repeat(87) + 'rm -rf').slice(2)}`,
      found: true,
    },
  ])('$name', ({ input, found }) => {
    expect(sanitizePrompt(input).threats.includes(PAYLOAD_LINE)).toBe(found);
  });

  it.each([
    { name: 'one "=" right after whole groups', suffix: '=', found: false },
    { name: 'two "=" right after whole groups', suffix: '==', found: false },
    { name: 'three "=" (two taken, decoding fails)', suffix: '===', found: false },
    { name: 'a non-alphabet character after whole groups', suffix: '!', found: true },
    { name: 'leftover characters after whole groups', suffix: 'QQ', found: true },
    { name: 'leftover characters and padding after whole groups', suffix: 'QQ==', found: true },
    { name: 'a single leftover character and "="', suffix: 'Q=', found: true },
  ])('padding: $name', ({ suffix, found }) => {
    expect(sanitizePrompt(run128 + suffix).threats.includes(PAYLOAD_LINE)).toBe(found);
  });

  it('drops the last partial group of a padded payload, so a keyword there is missed', () => {
    // 97 bytes: 130 alphabet characters and "==". Only the first 128 are decoded.
    const padded = b64('q'.repeat(91) + 'delete');
    expect(padded).toMatch(/^[A-Za-z0-9+/]{130}==$/);
    expect(sanitizePrompt(padded).threats).toEqual([]);
    expect(sanitizePrompt(b64('q'.repeat(90) + 'delete' + 'q')).threats).toEqual([PAYLOAD_LINE]);
  });

  it('skips a run that fails to decode and goes on with the next', () => {
    expect(sanitizePrompt(`${clean128}= ${run128}`).threats).toEqual([PAYLOAD_LINE]);
    expect(sanitizePrompt(`${clean128}==${run128}`).threats).toEqual([PAYLOAD_LINE]);
    expect(sanitizePrompt(`==${run128}`).threats).toEqual([PAYLOAD_LINE]);
  });

  it('reports a payload once, whatever the number of payloads', () => {
    const result = sanitizePrompt(`${run128} and ${run128} and ${keywordAt(96, 'admin')}`);
    expect(result).toMatchObject({ threats: [PAYLOAD_LINE], types: ['base64_payload'], threatCount: 1 });
  });

  it('does not change the text', () => {
    expect(sanitizePrompt(run128).sanitized).toBe(run128);
  });

  it('comes after the phrases, with every type once and in order', () => {
    const result = sanitizePrompt(`${run128}\u200B jailbreak system: \u0430`);
    expect(result.types).toEqual(['zero_width_chars', 'homoglyph_normalization', 'injection_phrase', 'base64_payload']);
    expect(result.threats.at(-1)).toBe(PAYLOAD_LINE);
    expect(result.threatCount).toBe(5);
  });
});

describe('base64 candidates and decoding against reference implementations', () => {
  // The candidate rule written as the obvious (but slower) regular expression.
  const referenceCandidates = (text: string) => [...text.matchAll(/(?:[A-Za-z0-9+/]{4}){32,}={0,2}/g)].map((m) => m[0]);

  it('finds the same runs as the regular expression', () => {
    const next = random(0x5eed);
    const pool = ['A', 'b', '9', '+', '/', '=', '=', ' ', '-', 'é'];
    for (let round = 0; round < 400; round++) {
      // Long stretches of the alphabet with rare separators give runs near 128.
      const parts: string[] = [];
      for (let p = Math.floor(next() * 6); p >= 0; p--) {
        parts.push('Q'.repeat(100 + Math.floor(next() * 60)));
        parts.push(randomText(next, pool, 6));
      }
      const text = parts.join('');
      expect([...base64Candidates(text)]).toEqual(referenceCandidates(text));
    }
  });

  it('finds the same runs in text with scattered separators', () => {
    const next = random(0x7275);
    const pool = [...'Q'.repeat(30), 'z', '/', '=', ' ', '\u200B', '\u{1F600}'];
    for (let round = 0; round < 400; round++) {
      const text = randomText(next, pool, 700);
      expect([...base64Candidates(text)]).toEqual(referenceCandidates(text));
    }
  });

  it('decodes exactly like the platform atob', () => {
    const next = random(0xb64);
    const pool = ['A', 'Q', 'z', '0', '+', '/', '=', ' ', '\n', '\t', '\f', '\r', '\v', '-', '\u00A0', '\u0130'];
    const viaAtob = (text: string) => {
      try {
        return Array.from(atob(text), (ch) => ch.charCodeAt(0));
      } catch {
        return null;
      }
    };
    const cases = ['', '=', '==', 'QQ', 'QQ=', 'QQ==', 'QQ===', 'QUI', 'QUI=', 'QUJD', 'Q', 'QQ=Q', ' Q Q = = ', 'QR==', 'QUJ='];
    for (let round = 0; round < 3000; round++) cases.push(randomText(next, pool, 12));
    for (const text of cases) {
      const bytes = forgivingBase64Decode(text);
      expect(bytes === null ? null : Array.from(bytes), JSON.stringify(text)).toEqual(viaAtob(text));
    }
  });
});

describe('sanitizePrompt: keyword search in decoded payloads', () => {
  // The keyword rule written as a regular expression over the decoded text.
  const referenceKeyword = /ignore|system|instruction|admin|root|delete|rm\s+-rf|exec/i;

  it('agrees with the regular expression on random payloads', () => {
    const next = random(0x6b6579);
    const pool = [
      'r',
      'R',
      'm',
      'M',
      '-',
      'f',
      'F',
      ' ',
      '\t',
      '\v',
      '\r',
      '\xA0',
      '\x85',
      '\x1C',
      'x',
      'i',
      'g',
      'n',
      'o',
      'e',
      'E',
      'c',
      'X',
      'D',
      'l',
      't',
      '\xFF',
      '\xCD',
      'ignor',
      'syste',
      'exe',
      'roo',
      'admi',
      'delet',
      'instructio',
    ];
    let found = 0;
    for (let round = 0; round < 3000; round++) {
      // At least 96 bytes, a multiple of three: one unpadded candidate.
      const text = randomText(next, pool, 60);
      const decoded = text.padEnd(Math.max(96, Math.ceil(text.length / 3) * 3), '.');
      const expected = referenceKeyword.test(decoded);
      if (expected) found++;
      expect(sanitizePrompt(b64(decoded)).threats.includes(PAYLOAD_LINE), JSON.stringify(decoded)).toBe(expected);
    }
    // Both outcomes must be well represented for the comparison to mean anything.
    expect(found).toBeGreaterThan(300);
    expect(found).toBeLessThan(2700);
  });
});
