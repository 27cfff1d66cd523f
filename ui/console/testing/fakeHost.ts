// A stand-in for the desktop host in unit tests: installed as the page's host
// bridge, it records every call and answers per scenario. Handlers may return a
// value or a promise; a handler that throws makes the call reject with what it threw.

import type { TelemetryEvent } from '../store/telemetry';

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>, call: FakeCall) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeHost {
  readonly calls: FakeCall[];
  /** Sets the answer for a command; replaces any earlier one. */
  on(name: string, handler: FakeHandler): FakeHost;
  /** Arguments of every call to `name`, in call order. */
  argsOf(name: string): Record<string, unknown>[];
  /** Every event appended with `append_telemetry`, in call order. */
  appended(): TelemetryEvent[];
  clearCalls(): void;
  uninstall(): void;
}

export function dispatchResult(text: string, promptTokens: number, completionTokens: number, channel = 'x', model = 'm') {
  return { channel, model, promptTokens, completionTokens, totalTokens: promptTokens + completionTokens, text };
}

const CLOUD_TABLE: Record<string, [string, string]> = {
  grok: ['grok', 'grok-4.5'],
  claude: ['anthropic', 'claude-sonnet-5'],
  dream: ['openai', 'gpt-4o-mini'],
};

function defaultHandlers(): Record<string, FakeHandler> {
  return {
    append_telemetry: () => null,
    post_siem_event: () => null,
    stream_to_wandb: () => 'alice/corvella-toolbar',
    unload_local_model: (args) => args.channel === 'ollama',
    channel_identities: (args) =>
      (Array.isArray(args.channels) ? args.channels : [])
        .filter((c): c is string => typeof c === 'string' && c in CLOUD_TABLE)
        .map((c) => ({ channel: c, provider: CLOUD_TABLE[c]![0], model: CLOUD_TABLE[c]![1] })),
    probe_local_port: (args) => {
      throw `Nothing answered on port ${String(args.port)}: Connection refused`;
    },
  };
}

export function installFakeHost(handlers: Record<string, FakeHandler> = {}): FakeHost {
  const table: Record<string, FakeHandler> = { ...defaultHandlers(), ...handlers };
  const calls: FakeCall[] = [];
  window.__corvellaHost = {
    invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
      const call: FakeCall = { name, args };
      calls.push(call);
      const handler = table[name];
      if (!handler) return Promise.reject(`No fake answer for ${name}`);
      try {
        return Promise.resolve(handler(args, call));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  const host: FakeHost = {
    calls,
    on(name, handler) {
      table[name] = handler;
      return host;
    },
    argsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    appended: () =>
      calls
        .filter((c) => c.name === 'append_telemetry')
        .flatMap((c) => (Array.isArray(c.args.events) ? (c.args.events as TelemetryEvent[]) : [])),
    clearCalls: () => {
      calls.length = 0;
    },
    uninstall: () => {
      delete window.__corvellaHost;
    },
  };
  return host;
}
