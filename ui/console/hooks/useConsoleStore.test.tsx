import { act, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { type FakeHost, installFakeHost } from '../testing/fakeHost';
import { fakeKeys, fakeSign, settle } from '../testing/harness';
import { useConsoleLifecycle, useConsoleStore, useSessionStream } from './useConsoleStore';

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  host = installFakeHost();
});

afterEach(() => {
  host.uninstall();
  vi.useRealTimers();
});

it('starts the console while mounted (also under StrictMode), redraws on change and stops on unmount', async () => {
  const { result, unmount } = renderHook(
    () => {
      const store = useConsoleLifecycle({ generateIdentity: fakeKeys(), signPrompt: fakeSign });
      const paused = useConsoleStore(store, (s) => s.channels.grok.paused);
      return { store, paused };
    },
    { wrapper: StrictMode },
  );
  await act(settle);
  expect(result.current.store.getState().channels.grok.publicKey).not.toBeNull();
  const probes = host.argsOf('probe_local_port').length;
  expect(probes).toBeGreaterThan(0);
  act(() => result.current.store.getState().togglePause('grok'));
  expect(result.current.paused).toBe(true);
  unmount();
  await vi.advanceTimersByTimeAsync(60000);
  expect(host.argsOf('probe_local_port')).toHaveLength(probes);
});

it('mounts the session stream and follows the W&B switch', async () => {
  const { result, rerender } = renderHook(
    ({ mode }) => {
      const store = useConsoleLifecycle({ generateIdentity: fakeKeys(), signPrompt: fakeSign });
      return { store, stream: useSessionStream(store, mode, null) };
    },
    { initialProps: { mode: 0 } },
  );
  await act(settle);
  rerender({ mode: 1 });
  expect(result.current.stream?.wandbMode()).toBe(1);
  act(() => result.current.store.setState((s) => ({ channels: { ...s.channels, grok: { ...s.channels.grok, tokens: 9 } } })));
  await act(() => vi.advanceTimersByTimeAsync(5000));
  expect(host.appended().filter((e) => e.session_id.startsWith('sess_'))).toHaveLength(1);
});
