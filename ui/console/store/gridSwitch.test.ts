import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type FakeHost, installFakeHost } from '../testing/fakeHost';
import { makeConsole } from '../testing/harness';
import { keepGridSwitchStored } from './gridSwitch';
import type { ConsoleStore } from './store';

const stored = () => localStorage.getItem('corvella.grid-connected');

let host: FakeHost;
let store: ConsoleStore | undefined;

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
});

afterEach(() => {
  store?.dispose();
  host.uninstall();
});

describe('the stored grid switch', () => {
  it.each([
    [null, 'true'],
    ['true', 'true'],
    ['false', 'false'],
    ['FALSE', 'true'],
    ['garbage', 'true'],
  ])('stored as %j: the store starts from it and %j is written back at once', (before, after) => {
    if (before !== null) localStorage.setItem('corvella.grid-connected', before);
    store = makeConsole();
    keepGridSwitchStored(store);
    expect(stored()).toBe(after);
    expect(String(store.getState().gridConnected)).toBe(after);
  });

  it('follows every change of the store, both ways, and nothing else', () => {
    store = makeConsole();
    keepGridSwitchStored(store);
    store.getState().setGridConnected(false);
    expect(stored()).toBe('false');
    store.getState().setGridConnected(true);
    expect(stored()).toBe('true');
    store.getState().setGridConnected(false);
    expect(stored()).toBe('false');
    // Other changes leave the setting alone.
    localStorage.removeItem('corvella.grid-connected');
    store.getState().setRftLevel(5);
    store.getState().togglePause('grok');
    expect(stored()).toBeNull();
  });

  it('stops writing once stopped', () => {
    store = makeConsole();
    const stop = keepGridSwitchStored(store);
    stop();
    store.getState().setGridConnected(false);
    expect(stored()).toBe('true');
  });
});
