// The streamed requests the console has in flight, so a kill, SOVEREIGN or a trip can
// cancel them by their stream ids. Not part of the console's state: nothing renders it.

import { cancelDispatch } from '../../lib/hostCommands';
import type { AnswerStop, ChannelId } from '../model/channelState';
import { newUuid } from './telemetry';

export interface InFlightRequest {
  readonly streamId: string;
  /** The channel that pays for it: the answering channel, or the auditor. */
  readonly channel: ChannelId;
  readonly cloud: boolean;
  /** A channel's answer (a trip of the channel cuts it), not a review request. */
  readonly answer: boolean;
  /** Why the console stopped it, once it did. */
  stop: AnswerStop | null;
}

/** A fresh stream id: the channel and a random UUID, within the host's 64 characters of [A-Za-z0-9_-]. */
export function newStreamId(channel: ChannelId): string {
  return `${channel}-${newUuid()}`;
}

export class InFlight {
  private readonly requests = new Map<string, InFlightRequest>();

  constructor(private readonly cancel: (streamId: string) => void = defaultCancel) {}

  add(channel: ChannelId, cloud: boolean, answer: boolean): InFlightRequest {
    const request: InFlightRequest = { streamId: newStreamId(channel), channel, cloud, answer, stop: null };
    this.requests.set(request.streamId, request);
    return request;
  }

  remove(request: InFlightRequest): void {
    if (this.requests.get(request.streamId) === request) this.requests.delete(request.streamId);
  }

  get size(): number {
    return this.requests.size;
  }

  /** KILL: everything the channel has in flight, its answers and its reviews. */
  cancelChannel(channel: ChannelId): void {
    this.stopWhere((r) => r.channel === channel, 'cancelled');
  }

  /** SOVEREIGN: every cloud request. */
  cancelCloud(): void {
    this.stopWhere((r) => r.cloud, 'cancelled');
  }

  cancelAll(): void {
    this.stopWhere(() => true, 'cancelled');
  }

  /** A trip of the channel: its answer in flight is cut where it stands. */
  cutAnswers(channel: ChannelId): void {
    this.stopWhere((r) => r.channel === channel && r.answer, 'cap');
  }

  private stopWhere(match: (request: InFlightRequest) => boolean, stop: AnswerStop): void {
    for (const request of [...this.requests.values()]) {
      if (request.stop !== null || !match(request)) continue;
      request.stop = stop;
      this.cancel(request.streamId);
    }
  }
}

function defaultCancel(streamId: string): void {
  // A request that already ended answers false; a host that cannot cancel changes nothing.
  cancelDispatch(streamId).catch(() => {});
}
