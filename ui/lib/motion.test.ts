import { afterEach, describe, expect, it } from 'vitest';
import { followDocumentMotion, motionAllowed } from './motion';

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
});
