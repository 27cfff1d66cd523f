// A streamed answer on the rendered strip: it grows on screen at level 1 and stays
// hidden, with its progress shown, at level 3 until its review passes.

import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { type FakeHost, installFakeHost } from '../testing/fakeHost';
import { makeConsole } from '../testing/harness';
import type { ConsoleStore } from '../store/store';
import { ChannelStrip } from './ChannelStrip';
import { loadAnswerMarkdown } from './answerMarkdownLoader';

// The Markdown renderer loads on demand; here it is in place before the first render.
beforeAll(() => loadAnswerMarkdown());

let host: FakeHost;
let store: ConsoleStore;

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost().holdStreams();
  store = makeConsole({ vaultKeys: { anthropic: 'sk-…', grok: 'xai-…' } });
});

afterEach(() => {
  cleanup();
  store.dispose();
  host.uninstall();
});

const response = () => within(screen.getByRole('region', { name: 'CH_02 channel strip' })).getByTestId('response');
const flush = () => act(async () => {});

it.each([
  [1, true],
  [3, false],
])('at review level %i the growing answer is on screen: %s', async (level, shown) => {
  store.getState().setRftLevel(level);
  render(<ChannelStrip store={store} id="claude" />);
  let done!: Promise<unknown>;
  await act(async () => {
    done = store.getState().sendPrompt('q', ['claude']);
  });
  expect(response().textContent).toContain('THINKING');
  const stream = host.streams()[0]!;
  act(() => void stream.text('Some **bold** start'));
  if (shown) {
    expect(response().querySelector('strong')?.textContent).toBe('bold');
  } else {
    expect(response().textContent).not.toContain('bold');
    expect(response().textContent).toContain('RECEIVING · 5 tok');
  }
  act(() => void stream.text(' and more'));
  expect(response().textContent?.includes('and more')).toBe(shown);
  await act(async () => stream.finish(1, 8));
  await flush();
  if (!shown) {
    expect(response().textContent).toContain('UNDER REVIEW');
    for (const review of host.streams().filter((s) => s.open)) await act(async () => review.text('PASS fine').finish(3, 2));
  }
  await act(async () => void (await done));
  expect(response().textContent).toContain('Some bold start and more');
});
