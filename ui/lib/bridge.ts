// The one way the interface reaches the host. The host injects `__corvellaHost`
// into the page before any page script runs; in a plain browser it is absent.

export interface HostBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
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
