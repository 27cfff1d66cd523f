import { afterEach, describe, expect, it } from 'vitest';
import { decorationAt, followDocumentMotion, motionAllowed } from './motion';

const switchOf = () => document.documentElement.getAttribute('data-motion');

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

afterEach(() => {
  Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  document.documentElement.removeAttribute('data-motion');
});

describe('motion', () => {
  it.each([
    { minimized: false, hidden: false, allowed: true },
    { minimized: true, hidden: false, allowed: false },
    { minimized: false, hidden: true, allowed: false },
    { minimized: true, hidden: true, allowed: false },
  ])('minimized $minimized, hidden $hidden: animations allowed $allowed', ({ minimized, hidden, allowed }) => {
    expect(motionAllowed({ minimized, hidden })).toBe(allowed);
  });

  it('follows the document visibility both ways until stopped', () => {
    const stop = followDocumentMotion(false);
    expect(switchOf()).toBeNull();
    setVisibility('hidden');
    expect(switchOf()).toBe('off');
    setVisibility('visible');
    expect(switchOf()).toBeNull();
    setVisibility('hidden');
    expect(switchOf()).toBe('off');
    stop();
    setVisibility('visible');
    expect(switchOf()).toBe('off'); // no longer followed
  });

  it('stays off while minimized whatever the visibility does', () => {
    const stop = followDocumentMotion(true);
    expect(switchOf()).toBe('off');
    setVisibility('hidden');
    setVisibility('visible');
    expect(switchOf()).toBe('off');
    stop();
    // Expanding again (the shell follows with minimized false) turns motion back on.
    const again = followDocumentMotion(false);
    expect(switchOf()).toBeNull();
    again();
  });

  // The band enters above the holder and leaves below it in one 4 s pass; the pulse and the
  // flicker keep their ranges and periods whatever time they are asked about.
  it.each([
    { kind: 'sweep', t: 0, look: -96 },
    { kind: 'sweep', t: 1000, look: -96 + 0.25 * 596 },
    { kind: 'sweep', t: 3999, look: -96 + (3999 / 4000) * 596 },
    { kind: 'sweep', t: 4000, look: -96 },
    { kind: 'sweep', t: 10000, look: -96 + 0.5 * 596 },
    { kind: 'pulse', t: 0, look: 1 },
    { kind: 'pulse', t: 1000, look: 0.5 },
    { kind: 'pulse', t: 2000, look: 1 },
    { kind: 'pulse', t: 500, look: 0.75 },
    { kind: 'flicker', t: 0, look: 0.85 },
    { kind: 'flicker', t: 300, look: 1 },
    { kind: 'flicker', t: 600, look: 0.85 },
    { kind: 'flicker', t: 6300, look: 1 },
  ] as const)('$kind at $t ms looks $look', ({ kind, t, look }) => {
    expect(decorationAt(kind, t, 500, 96)).toBeCloseTo(look, 6);
  });
});
