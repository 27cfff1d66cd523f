// The console's data (without its operations) and the narrow access that the
// asynchronous parts (send pipeline, reviews) get to it.

import type { ChannelId } from './channelState';
import type { ConsoleView } from './selectors';
import type { StopLossState } from './stopLoss';

export interface ConsoleData extends ConsoleView, StopLossState {
  rftLevel: number;
  validatingChannels: ReadonlySet<ChannelId>;
  /** The console session id, the `session_id` of every event the console records. */
  sessionId: string;
}

export interface ConsolePort {
  /** The latest state, read at the moment of the call. */
  get(): ConsoleData;
  /**
   * Computes the next state from the latest one, then runs the stop-loss evaluation.
   * Does nothing once the console has gone away.
   */
  commit(update: (state: ConsoleData) => ConsoleData): void;
  /** False once the console has gone away. */
  alive(): boolean;
}
