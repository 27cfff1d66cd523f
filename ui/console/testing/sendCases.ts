// Set-up for send cases: a host that answers every dispatch, and a console at review
// level 1 so a send reaches only the channels it names.

import { vi } from 'vitest';
import type { ChannelId } from '../model/channelState';
import type { ConsoleStore } from '../store/store';
import { dispatchResult, type FakeHost, installFakeHost } from './fakeHost';
import { makeConsole, patchChannel } from './harness';

export function startSendCase(): { host: FakeHost; store: ConsoleStore } {
  vi.useFakeTimers();
  localStorage.clear();
  const host = installFakeHost({
    dispatch_agent_request: (args) => dispatchResult(`cloud:${String(args.channel)}`, 1000, 500),
    dispatch_local_request: (args) => dispatchResult(`local:${String(args.model)}`, 1000, 500),
  });
  const store = makeConsole();
  store.getState().setRftLevel(1);
  return { host, store };
}

export function endSendCase(host: FakeHost, store: ConsoleStore): void {
  store.dispose();
  host.uninstall();
  vi.useRealTimers();
}

/** Sending and binding on whichever console the case holds now (a case may replace it). */
export function sendHelpers(current: () => ConsoleStore) {
  return {
    send: (prompt: string, targets: ChannelId[]) => current().getState().sendPrompt(prompt, targets),
    bindLocal: (
      id: ChannelId,
      runtime: 'ollama' | 'lmstudio' | 'vllm' = 'ollama',
      port: number | null = 11434,
      models = ['llama3', 'phi'],
    ) => patchChannel(current(), id, { isLocal: true, localRuntime: runtime, localPort: port, localModels: models }),
  };
}
