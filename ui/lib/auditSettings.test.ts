import { beforeEach, describe, expect, it } from 'vitest';
import { loadBlockedPorts, readSiemUrl, writeBlockedPorts, writeSiemUrl } from './auditSettings';

beforeEach(() => localStorage.clear());

describe('audit settings', () => {
  it.each([
    [null, []],
    ['[]', []],
    ['["22", 80, 3.5, 70000]', [80]],
    ['[1, 65535, 0, -1, 65536, null, true]', [1, 65535]],
    ['{"ports": [22]}', []],
    ['not json', []],
    ['', []],
  ])('loadBlockedPorts reads %j as %j', (stored, ports) => {
    if (stored !== null) localStorage.setItem('corvella.custom-blocklist-ports', stored);
    expect(loadBlockedPorts()).toEqual(ports);
  });

  it('writes the blocklist as the JSON list it reads back', () => {
    writeBlockedPorts([8080, 1, 65535]);
    expect(localStorage.getItem('corvella.custom-blocklist-ports')).toBe('[8080,1,65535]');
    expect(loadBlockedPorts()).toEqual([8080, 1, 65535]);
  });

  it('keeps the SIEM endpoint exactly as written; absent reads as empty', () => {
    expect(readSiemUrl()).toBe('');
    writeSiemUrl('https://siem.example/hec ');
    expect(localStorage.getItem('corvella.siem-webhook-url')).toBe('https://siem.example/hec ');
    expect(readSiemUrl()).toBe('https://siem.example/hec ');
  });
});
