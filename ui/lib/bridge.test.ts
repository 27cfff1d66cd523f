import { afterEach, describe, expect, it } from 'vitest';
import { HOST_API_UNAVAILABLE, invoke, isDesktopHost, subscribeStream } from './bridge';

describe('bridge', () => {
  afterEach(() => {
    delete window.__corvellaHost;
  });

  it('rejects with a plain message outside the desktop host', async () => {
    expect(isDesktopHost()).toBe(false);
    await expect(invoke('quit_app')).rejects.toBe(HOST_API_UNAVAILABLE);
  });

  it('passes name and arguments through and keeps the host error string as it is', async () => {
    const calls: Array<[string, unknown]> = [];
    window.__corvellaHost = {
      invoke: (name, args) => {
        calls.push([name, args]);
        return name === 'fail' ? Promise.reject('Blocked by Zeri Durevava: port 22') : Promise.resolve(42);
      },
    };
    expect(isDesktopHost()).toBe(true);
    await expect(invoke('default_blocked_ports', { a: 1 })).resolves.toBe(42);
    await expect(invoke('fail')).rejects.toBe('Blocked by Zeri Durevava: port 22');
    expect(calls).toEqual([
      ['default_blocked_ports', { a: 1 }],
      ['fail', {}],
    ]);
  });
});

describe('stream subscriptions', () => {
  afterEach(() => {
    delete window.__corvellaHost;
  });

  function streamingHost() {
    const listeners = new Set<(id: string, delta: unknown) => void>();
    const host = {
      invoke: () => Promise.resolve(null),
      onStream(listener: (id: string, delta: unknown) => void) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      emit: (id: string, delta: unknown) => listeners.forEach((l) => l(id, delta)),
      listeners,
    };
    return host;
  }

  it('hands each delta to its own stream, through one registration released with the last subscriber', () => {
    const host = streamingHost();
    window.__corvellaHost = host as never;
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = subscribeStream('a', (d) => a.push(d));
    const offB = subscribeStream('b', (d) => b.push(d));
    expect(host.listeners.size).toBe(1);
    host.emit('a', { text: 'x' });
    host.emit('b', { usage: { promptTokens: 1, completionTokens: 2 } });
    host.emit('c', { text: 'nobody' });
    host.emit('a', 'not an object');
    expect(a).toEqual([{ text: 'x' }]);
    expect(b).toEqual([{ usage: { promptTokens: 1, completionTokens: 2 } }]);
    offA();
    host.emit('a', { text: 'late' });
    expect(a).toHaveLength(1);
    expect(host.listeners.size).toBe(1);
    offB();
    expect(host.listeners.size).toBe(0);
  });

  it('a throwing subscriber does not stop the others', () => {
    const host = streamingHost();
    window.__corvellaHost = host as never;
    const got: unknown[] = [];
    const off1 = subscribeStream('a', () => {
      throw new Error('boom');
    });
    const off2 = subscribeStream('b', (d) => got.push(d));
    host.emit('a', { text: '1' });
    host.emit('b', { text: '2' });
    expect(got).toEqual([{ text: '2' }]);
    off1();
    off2();
  });

  it('is a no-op outside the desktop host and with a host that cannot stream', () => {
    expect(() => subscribeStream('a', () => {})()).not.toThrow();
    window.__corvellaHost = { invoke: () => Promise.resolve(null) };
    expect(() => subscribeStream('a', () => {})()).not.toThrow();
  });

  it('a replaced host takes the registration over', () => {
    const first = streamingHost();
    window.__corvellaHost = first as never;
    const offA = subscribeStream('a', () => {});
    const second = streamingHost();
    window.__corvellaHost = second as never;
    const got: unknown[] = [];
    const offB = subscribeStream('b', (d) => got.push(d));
    expect(first.listeners.size).toBe(0);
    second.emit('b', { text: 'y' });
    expect(got).toEqual([{ text: 'y' }]);
    offA();
    offB();
    expect(second.listeners.size).toBe(0);
  });
});
