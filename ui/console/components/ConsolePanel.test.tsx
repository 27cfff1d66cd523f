// The Grid Connect switch shows the console store's value and flips it there: the store
// is the one owner, so the switch cannot disagree with what the send pipeline obeys.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { type FakeHost, installFakeHost } from '../testing/fakeHost';
import { makeConsole } from '../testing/harness';
import type { ConsoleStore } from '../store/store';
import { ConsolePanel } from './ConsolePanel';

let host: FakeHost;
let store: ConsoleStore;

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
  store = makeConsole();
});

afterEach(() => {
  cleanup();
  store.dispose();
  host.uninstall();
});

const grid = () => screen.getByRole('switch', { name: 'Grid Connect' });

it('follows the store when something else flips the grid, and flips the store when clicked', () => {
  render(<ConsolePanel store={store} wandbMode={0} onWandbChange={() => {}} />);
  expect(grid().getAttribute('aria-checked')).toBe('true');
  act(() => store.getState().setGridConnected(false));
  expect(grid().getAttribute('aria-checked')).toBe('false');
  expect(grid().textContent).toBe('SOVEREIGN');
  fireEvent.click(grid());
  expect(store.getState().gridConnected).toBe(true);
  expect(grid().textContent).toBe('CONNECTED');
  fireEvent.click(grid());
  expect(store.getState().gridConnected).toBe(false);
  expect(grid().getAttribute('aria-checked')).toBe('false');
});
