// The strip's binding controls as a user meets them: the CLOUD binding form opened,
// filled and saved from the keyboard, and the LOCAL model picker with its fallback note.

import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { BINDING_ERRORS } from '../model/bindings';
import { type FakeHost, installFakeHost } from '../testing/fakeHost';
import { makeConsole } from '../testing/harness';
import type { ConsoleStore } from '../store/store';
import { ChannelStrip } from './ChannelStrip';

let host: FakeHost;
let store: ConsoleStore;

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
  store = makeConsole({ vaultKeys: { anthropic: 'sk-…', deepseek: 'ds-…' } });
});

afterEach(() => {
  cleanup();
  store.dispose();
  host.uninstall();
});

const strip = () => screen.getByRole('region', { name: 'CH_02 channel strip' });

it('binds CH_02 to another provider and model from the keyboard, with rates, and shows it', () => {
  render(<ChannelStrip store={store} id="claude" />);
  const open = within(strip()).getByRole('button', { name: 'Model and provider of CH_02' });
  expect(open.getAttribute('aria-expanded')).toBe('false');
  fireEvent.click(open);
  const form = within(strip()).getByRole('form', { name: 'CH_02 cloud binding' });
  const provider = within(form).getByLabelText('CH_02 provider') as HTMLSelectElement;
  // The drop-down opens on the current binding; a provider without a key says so.
  expect(provider.value).toBe('anthropic');
  expect(within(provider).getByRole('option', { name: 'Mistral AI (NO KEY)' })).toBeTruthy();
  expect(within(provider).getByRole('option', { name: 'DeepSeek' })).toBeTruthy();
  expect((within(form).getByLabelText('CH_02 model') as HTMLInputElement).value).toBe('claude-sonnet-5');

  fireEvent.change(provider, { target: { value: 'deepseek' } });
  fireEvent.change(within(form).getByLabelText('CH_02 model'), { target: { value: 'deepseek-chat' } });
  // A cap is set and no rates yet: Enter (a submit) is refused with the reason.
  fireEvent.submit(form);
  expect(within(form).getByRole('alert').textContent).toBe(BINDING_ERRORS.ratesNeeded);
  expect(store.getState().channels.claude.cloudBinding).toBeNull();

  fireEvent.change(within(form).getByLabelText('CH_02 input rate, dollars per million tokens'), { target: { value: '0.27' } });
  fireEvent.change(within(form).getByLabelText('CH_02 output rate, dollars per million tokens'), { target: { value: '1.1' } });
  fireEvent.submit(form);
  expect(within(strip()).queryByRole('form')).toBeNull();
  expect(store.getState().channels.claude.cloudBinding).toEqual({
    provider: 'deepseek',
    model: 'deepseek-chat',
    rates: { input: 2.7e-7, output: 1.1e-6 },
  });
  expect(strip().textContent).toContain('CH_02 // DEEPSEEK-CHAT');
  expect(strip().textContent).toContain('LIVE');

  // Reopened, it shows the saved rates; Escape closes it without saving.
  fireEvent.click(open);
  const again = within(strip()).getByRole('form', { name: 'CH_02 cloud binding' });
  expect((within(again).getByLabelText('CH_02 input rate, dollars per million tokens') as HTMLInputElement).value).toBe('0.27');
  fireEvent.change(within(again).getByLabelText('CH_02 model'), { target: { value: 'other' } });
  fireEvent.keyDown(within(again).getByLabelText('CH_02 model'), { key: 'Escape' });
  expect(within(strip()).queryByRole('form')).toBeNull();
  expect(store.getState().channels.claude.cloudBinding?.model).toBe('deepseek-chat');
});

it('picks a LOCAL model from the strip and notes a fallback', () => {
  render(<ChannelStrip store={store} id="claude" />);
  act(() => {
    store.getState().setChannelLocal('claude', true);
    store.getState().applyLocalDetection({ ollama: { port: 11434, models: ['llama3', 'phi3'] } });
  });
  const picker = within(strip()).getByLabelText('CH_02 local model') as HTMLSelectElement;
  expect(picker.value).toBe('llama3');
  fireEvent.change(picker, { target: { value: 'phi3' } });
  expect(store.getState().channels.claude.localModel).toBe('phi3');
  expect(strip().textContent).toContain('CH_02 // PHI3');
  act(() => store.getState().applyLocalDetection({ ollama: { port: 11434, models: ['qwen', 'llama3'] } }));
  expect(within(strip()).getByTestId('model-notice').textContent).toBe('phi3 not loaded — using qwen');
  expect(strip().textContent).toContain('CH_02 // QWEN');
});
