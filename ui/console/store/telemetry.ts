// Audit events made by the console: the record's shape, its id and timestamp, and
// `recordEvent`, which appends one event to the log and posts threats to the SIEM
// endpoint. Nothing here waits for the host or reports its failures.

import { appendTelemetry, isDesktopHost, postSiemEvent, type TelemetryEventRecord } from '../../lib/hostCommands';
import type { ChannelId } from '../model/channelState';
import { readSiemUrl } from '../../lib/auditSettings';

/** An audit event as the console writes it: the host's record of one. */
export type TelemetryEvent = TelemetryEventRecord;

/** What a caller of `recordEvent` passes: everything but the id and the timestamp. */
export type EventFields = Omit<TelemetryEvent, 'id' | 'created_at'> & Partial<Pick<TelemetryEvent, 'id' | 'created_at'>>;

const THREAT_EVENTS = new Set(['injection_blocked', 'port_blocked']);

/** "evt_" + milliseconds + "_" + up to 8 base-36 digits of a random fraction. */
export function makeEventId(now: number = Date.now(), random: number = Math.random()): string {
  return `evt_${now}_${random.toString(36).split('.')[1]?.slice(0, 8) ?? ''}`;
}

/** ISO-8601 UTC with milliseconds. */
export function isoTimestamp(now: number = Date.now()): string {
  return new Date(now).toISOString();
}

/** A lower-case version 4 UUID. */
export function newUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The session stream's id: "sess_" + the shell's start time + "_" + the base-36 digits of a random fraction. */
export function makeStreamSessionId(startMs: number = Date.now(), random: number = Math.random()): string {
  return `sess_${startMs}_${random.toString(36).split('.')[1] ?? ''}`;
}

/** Gives the event a fresh id and timestamp, with the fields in the log's order. */
export function completeEvent(fields: EventFields, now: number = Date.now()): TelemetryEvent {
  const event: TelemetryEvent = {
    id: makeEventId(now),
    created_at: isoTimestamp(now),
    session_id: fields.session_id,
    model: fields.model,
    event_type: fields.event_type,
    tokens_consumed: fields.tokens_consumed,
    cost_usd: fields.cost_usd,
    rft_level: fields.rft_level,
    wandb_mode: fields.wandb_mode,
  };
  if (fields.metadata !== undefined && fields.metadata !== null) event.metadata = fields.metadata;
  return event;
}

/**
 * Records one console event: appended to the log, and for threats also posted to
 * the stored SIEM endpoint while the grid is connected. Outside the desktop host it
 * does nothing. Never waits, never throws.
 */
export function recordEvent(fields: EventFields, gridConnected: boolean = true): void {
  try {
    if (!isDesktopHost()) return;
    const event = completeEvent(fields);
    appendTelemetry([event]).catch(() => {});
    if (gridConnected && THREAT_EVENTS.has(event.event_type)) {
      const url = readSiemUrl();
      if (url !== '') postSiemEvent(url, event).catch(() => {});
    }
  } catch {
    // An event that cannot be made is lost, like one whose append fails.
  }
}

export function injectionBlockedEvent(
  sessionId: string,
  channel: ChannelId,
  rftLevel: number,
  report: { types: readonly string[]; threatCount: number },
): EventFields {
  return {
    session_id: sessionId,
    model: channel,
    event_type: 'injection_blocked',
    tokens_consumed: 0,
    cost_usd: 0,
    rft_level: rftLevel,
    wandb_mode: 'LOCAL',
    metadata: {
      threat_types: [...report.types],
      threat_count: report.threatCount,
      channel,
      action_taken: 'request_sanitized',
    },
  };
}

export function portBlockedEvent(sessionId: string, channel: ChannelId, rftLevel: number, reason: string): EventFields {
  return {
    session_id: sessionId,
    model: channel,
    event_type: 'port_blocked',
    tokens_consumed: 0,
    cost_usd: 0,
    rft_level: rftLevel,
    wandb_mode: 'LOCAL',
    metadata: { reason, channel, action_taken: 'request_blocked' },
  };
}

/** Refusals of the egress policy begin with this text. */
export const EGRESS_REFUSAL_PREFIX = 'Blocked by Zeri Durevava';
