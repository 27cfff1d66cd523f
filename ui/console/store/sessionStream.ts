// The session stream: while the W&B switch is on, token growth of the channels is
// queued and written to the log in batches every 5 s; on LIVE with the grid
// connected each batch also goes to W&B. The application shell owns it.

import { appendTelemetry, streamToWandb } from '../../lib/hostCommands';
import { CHANNEL_IDS, type ChannelId } from '../model/channelState';
import type { ConsoleData } from '../model/consoleData';
import { completeEvent, makeStreamSessionId, type TelemetryEvent } from './telemetry';

export const FLUSH_INTERVAL_MS = 5000;

export type WandbMode = 0 | 1 | 2;

/** Any value clamped to OFF (0), LOCAL (1) or LIVE (2). */
export function clampWandbMode(value: unknown): WandbMode {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return n >= 2 ? 2 : 1;
}

/** The console as the stream watches it: its latest state and its changes. */
export interface WatchedConsole {
  getState(): ConsoleData;
  subscribe(listener: (state: ConsoleData, previous: ConsoleData) => void): () => void;
}

interface PendingEntry {
  model: ChannelId;
  tokens_consumed: number;
  cost_usd: number;
  rft_level: number;
  event_type: 'token_tick';
}

export interface SessionStream {
  readonly sessionId: string;
  wandbMode(): WandbMode;
  /** `onWandbChange`: sets the switch, clamped to 0..2. */
  setWandbMode(mode: number): void;
  /** The signed-in account changed: the flush timer starts again from zero. */
  accountChanged(): void;
  /** Entries waiting for the next flush. */
  pendingCount(): number;
  dispose(): void;
}

export interface SessionStreamOptions {
  sessionId?: string;
  wandbMode?: number;
}

export function createSessionStream(source: WatchedConsole, options: SessionStreamOptions = {}): SessionStream {
  const sessionId = options.sessionId ?? makeStreamSessionId();
  let mode: WandbMode = clampWandbMode(options.wandbMode ?? 0);
  let baseTokens: Map<ChannelId, number> | null = null;
  let baseCost: Map<ChannelId, number> | null = null;
  let queue: PendingEntry[] = [];
  let timer: ReturnType<typeof setInterval> | undefined;
  let disposed = false;

  function watch(): void {
    if (disposed) return;
    const { channels, rftLevel } = source.getState();
    if (mode === 0) {
      baseTokens = null;
      baseCost = null;
      return;
    }
    if (baseTokens === null || baseCost === null) {
      baseTokens = new Map(CHANNEL_IDS.map((id) => [id, channels[id].tokens]));
      baseCost = new Map(CHANNEL_IDS.map((id) => [id, channels[id].costUsd]));
      return;
    }
    for (const id of CHANNEL_IDS) {
      // Settled figures only: an answer still streaming in counts once it settles.
      const { tokens, costUsd } = channels[id];
      const tokenDelta = tokens - (baseTokens.get(id) ?? 0);
      if (!(tokenDelta > 0)) continue;
      const costDelta = Math.max(0, costUsd - (baseCost.get(id) ?? 0));
      baseCost.set(id, costUsd);
      queue.push({
        model: id,
        tokens_consumed: tokenDelta,
        cost_usd: Number.isFinite(costDelta) ? costDelta : 0,
        rft_level: rftLevel,
        event_type: 'token_tick',
      });
      baseTokens.set(id, tokens);
    }
  }

  async function flush(): Promise<void> {
    if (disposed || queue.length === 0) return;
    const entries = queue;
    queue = [];
    const wandbMode = mode === 2 ? 'LIVE' : 'LOCAL';
    const events: TelemetryEvent[] = entries.map((e) =>
      completeEvent({
        session_id: sessionId,
        model: e.model,
        event_type: e.event_type,
        tokens_consumed: e.tokens_consumed,
        cost_usd: e.cost_usd,
        rft_level: e.rft_level,
        wandb_mode: wandbMode,
      }),
    );
    try {
      await appendTelemetry(events);
    } catch {
      // A failed append loses this batch.
    }
    // The switch and the grid are read after the append: turning either off meanwhile stops the upload.
    if (disposed || mode !== 2 || !source.getState().gridConnected) return;
    try {
      await streamToWandb(events, sessionId);
    } catch {
      // A failed upload loses only the upload; the batch is already in the log.
    }
  }

  function restartTimer(): void {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
    if (disposed || mode === 0) return;
    timer = setInterval(() => void flush(), FLUSH_INTERVAL_MS);
  }

  const unsubscribe = source.subscribe((state, previous) => {
    if (state.channels !== previous.channels || state.rftLevel !== previous.rftLevel) watch();
    if (state.rftLevel !== previous.rftLevel || state.gridConnected !== previous.gridConnected) restartTimer();
  });

  watch();
  restartTimer();

  return {
    sessionId,
    wandbMode: () => mode,
    setWandbMode(value: number): void {
      const next = clampWandbMode(value);
      if (disposed || next === mode) return;
      mode = next;
      watch();
      restartTimer();
    },
    accountChanged(): void {
      restartTimer();
    },
    pendingCount: () => queue.length,
    dispose(): void {
      disposed = true;
      unsubscribe();
      if (timer !== undefined) clearInterval(timer);
      timer = undefined;
    },
  };
}
