// A stand-in for the desktop host in unit tests: installed as the page's host
// bridge, it records every call and answers per scenario. Handlers may return a
// value or a promise; a handler that throws makes the call reject with what it threw.
// Streams: `emit` pushes a delta as the host's `streamed` signal does; `holdStreams`
// keeps every streamed dispatch open for the test to drive; `cancel_dispatch` rejects
// an open stream with "Request cancelled" as the host does.

import type { StreamDelta } from '../../lib/hostCommands';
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

/** A streamed dispatch held open by `holdStreams`, driven by the test. */
export interface FakeStream {
  readonly streamId: string;
  readonly name: string;
  readonly args: Record<string, unknown>;
  /** The text pushed so far. */
  readonly sent: string;
  readonly cancelled: boolean;
  readonly open: boolean;
  text(piece: string): FakeStream;
  usage(promptTokens: number, completionTokens: number): FakeStream;
  /** Ends the call with a `DispatchResult` of the text sent and these counts. */
  finish(promptTokens: number, completionTokens: number): void;
  fail(error: unknown): void;
}

export interface FakeHost {
  readonly calls: FakeCall[];
  /** Pushes a delta to the page as the host's `streamed` signal does. */
  emit(streamId: string, delta: StreamDelta): void;
  /** From now on, a dispatch that names a `streamId` stays open until the test ends it. */
  holdStreams(): FakeHost;
  /** Every held stream, in call order. */
  streams(): FakeStream[];
  /** The held stream of the call whose arguments match, e.g. `{channel: 'claude'}`. */
  streamOf(match: Record<string, unknown>): FakeStream;
  /** How many stream listeners the page has registered right now. */
  streamListeners(): number;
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

export const FAKE_REQUEST_CANCELLED = 'Request cancelled';

const STREAMED_COMMANDS = ['dispatch_agent_request', 'dispatch_local_request'];

export function installFakeHost(handlers: Record<string, FakeHandler> = {}): FakeHost {
  const table: Record<string, FakeHandler> = { ...defaultHandlers(), ...handlers };
  const calls: FakeCall[] = [];
  const listeners = new Set<(streamId: string, delta: StreamDelta) => void>();
  const held: FakeStream[] = [];
  const openStreams = new Map<string, { stream: FakeStream; end: Deferred<unknown> }>();
  let holding = false;

  const emit = (streamId: string, delta: StreamDelta) => {
    for (const listener of [...listeners]) listener(streamId, delta);
  };

  const hold = (name: string, args: Record<string, unknown>): Promise<unknown> => {
    const streamId = String(args.streamId);
    const end = deferred<unknown>();
    let sent = '';
    let cancelled = false;
    let open = true;
    const close = () => {
      open = false;
      openStreams.delete(streamId);
    };
    const stream: FakeStream = {
      streamId,
      name,
      args,
      get sent() {
        return sent;
      },
      get cancelled() {
        return cancelled;
      },
      get open() {
        return open;
      },
      text(piece) {
        if (open) {
          sent += piece;
          emit(streamId, { text: piece });
        }
        return stream;
      },
      usage(promptTokens, completionTokens) {
        if (open) emit(streamId, { usage: { promptTokens, completionTokens } });
        return stream;
      },
      finish(promptTokens, completionTokens) {
        if (!open) return;
        close();
        end.resolve(dispatchResult(sent, promptTokens, completionTokens, String(args.channel)));
      },
      fail(error) {
        if (!open) return;
        close();
        end.reject(error);
      },
    };
    Object.defineProperty(stream, 'cancel', {
      value: () => {
        cancelled = true;
        stream.fail(FAKE_REQUEST_CANCELLED);
      },
    });
    held.push(stream);
    openStreams.set(streamId, { stream, end });
    return end.promise;
  };

  table.cancel_dispatch ??= (args) => {
    const entry = openStreams.get(String(args.streamId));
    if (!entry) return false;
    (entry.stream as FakeStream & { cancel(): void }).cancel();
    return true;
  };

  window.__corvellaHost = {
    onStream(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
      const call: FakeCall = { name, args };
      calls.push(call);
      if (holding && STREAMED_COMMANDS.includes(name) && typeof args.streamId === 'string') return hold(name, args);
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
    emit,
    holdStreams() {
      holding = true;
      return host;
    },
    streams: () => [...held],
    streamOf(match) {
      const found = held.find((s) => Object.entries(match).every(([k, v]) => s.args[k] === v));
      if (!found) throw new Error(`No held stream matches ${JSON.stringify(match)}`);
      return found;
    },
    streamListeners: () => listeners.size,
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
