// The one way the interface reaches the host. The host injects `__corvellaHost`
// into the page before any page script runs; in a plain browser it is absent.

/** A piece of a streamed answer: new text, or the provider's counts so far. */
export interface StreamDelta {
  text?: string;
  usage?: { promptTokens: number; completionTokens: number };
}

export interface HostBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers the one listener for streamed deltas; returns its unregistration. */
  onStream?(listener: (streamId: string, delta: StreamDelta) => void): () => void;
}

declare global {
  interface Window {
    __corvellaHost?: HostBridge;
  }
}

export const HOST_API_UNAVAILABLE = 'The Corvella host API is not available (not running inside the desktop host)';

function hostBridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__corvellaHost;
}

/** True when the page runs inside the desktop host. */
export function isDesktopHost(): boolean {
  return hostBridge() !== undefined;
}

/**
 * Calls a named host command. Resolves with the command's JSON result; rejects
 * with the host's plain error string (or the bridge's own rejection text).
 */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(HOST_API_UNAVAILABLE);
  try {
    return bridge.invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(String(e));
  }
}

// Streams. The host has one `streamed` signal for every stream; the page registers one
// listener while any stream is subscribed and hands each delta to its stream's subscriber.
const streamSubscribers = new Map<string, (delta: StreamDelta) => void>();
let streamRegistration: { bridge: HostBridge; unregister: () => void } | null = null;

function deliver(streamId: unknown, delta: unknown): void {
  if (typeof streamId !== 'string' || typeof delta !== 'object' || delta === null) return;
  const subscriber = streamSubscribers.get(streamId);
  if (!subscriber) return;
  try {
    subscriber(delta as StreamDelta);
  } catch {
    // One subscriber's fault must not stop the others' deltas.
  }
}

function releaseRegistration(): void {
  const current = streamRegistration;
  streamRegistration = null;
  try {
    current?.unregister();
  } catch {
    // Nothing more to release.
  }
}

/**
 * Hands every delta of `streamId` to `fn` until the returned function is called.
 * Outside the desktop host (or with a host that cannot stream) it does nothing.
 */
export function subscribeStream(streamId: string, fn: (delta: StreamDelta) => void): () => void {
  const bridge = hostBridge();
  if (!bridge || typeof bridge.onStream !== 'function') return () => {};
  // A new bridge (the page's host was replaced) takes over the one registration.
  if (streamRegistration && streamRegistration.bridge !== bridge) releaseRegistration();
  if (!streamRegistration) {
    const unregister = bridge.onStream(deliver);
    streamRegistration = { bridge, unregister: typeof unregister === 'function' ? unregister : () => {} };
  }
  streamSubscribers.set(streamId, fn);
  return () => {
    if (streamSubscribers.get(streamId) !== fn) return;
    streamSubscribers.delete(streamId);
    if (streamSubscribers.size === 0) releaseRegistration();
  };
}
