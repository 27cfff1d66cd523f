import { describe, expect, it } from 'vitest';
import { siemTestEvent, withBlockedPort, withoutBlockedPort } from './auditRules';

describe('custom port blocklist', () => {
  it.each([
    [[], '3389', [3389]],
    [[3389], '3389', null],
    [[80], '22', [22, 80]],
    [[], '0', null],
    [[], '65536', null],
    [[], '-1', null],
    [[], 'abc', null],
    [[], '65535', [65535]],
    [[], '1', [1]],
  ])('%j plus %j gives %j', (ports, text, next) => {
    expect(withBlockedPort(ports, text)).toEqual(next);
  });

  it('removes one port', () => {
    expect(withoutBlockedPort([22, 80, 443], 80)).toEqual([22, 443]);
  });
});

it('the SIEM test event carries the fixed fields and the time', () => {
  const now = new Date('2027-01-02T03:04:05.678Z');
  expect(siemTestEvent(now)).toEqual({
    id: `evt_test_${now.getTime()}`,
    created_at: '2027-01-02T03:04:05.678Z',
    session_id: 'siem-test',
    model: 'test',
    event_type: 'injection_blocked',
    tokens_consumed: 0,
    cost_usd: 0,
    rft_level: 1,
    wandb_mode: 'LOCAL',
    metadata: { note: 'This is a test event from Corvella — Send Test Event button.' },
  });
});
