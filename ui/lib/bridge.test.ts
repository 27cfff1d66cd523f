import { afterEach, describe, expect, it } from 'vitest';
import { HOST_API_UNAVAILABLE, invoke, isDesktopHost } from './bridge';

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
