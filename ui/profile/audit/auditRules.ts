// Audit & IT Controls: the port list rule and the SIEM test event.

import type { TelemetryEventRecord } from '../../lib/hostCommands';

/** The list with the port added and sorted, or null when the text is no port from 1 to 65535 or is listed already. */
export function withBlockedPort(ports: readonly number[], text: string): number[] | null {
  const port = Number.parseInt(text, 10);
  if (Number.isNaN(port) || port < 1 || port > 65535 || ports.includes(port)) return null;
  return [...ports, port].sort((a, b) => a - b);
}

export const withoutBlockedPort = (ports: readonly number[], port: number) => ports.filter((p) => p !== port);

export function siemTestEvent(now: Date): TelemetryEventRecord {
  return {
    id: `evt_test_${now.getTime()}`,
    created_at: now.toISOString(),
    session_id: 'siem-test',
    model: 'test',
    event_type: 'injection_blocked',
    tokens_consumed: 0,
    cost_usd: 0,
    rft_level: 1,
    wandb_mode: 'LOCAL',
    metadata: { note: 'This is a test event from Corvella — Send Test Event button.' },
  };
}
