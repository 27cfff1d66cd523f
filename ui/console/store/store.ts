// `ConsoleStore`: the single holder of the console's state and the operations the
// console's controls, the send pipeline and channel commands use. Every change is a
// functional update of the latest state followed by the stop-loss evaluation, so
// answers, reviews, sweeps and user actions arriving in any order never undo each
// other.

import { createStore, type StoreApi } from 'zustand/vanilla';
import { channelIdentities, isDesktopHost, unloadLocalModel } from '../../lib/hostCommands';
import { isPlainObject } from '../../lib/storage';
import {
  CHANNEL_IDS,
  type ChannelId,
  type ChannelState,
  initialChannels,
  isChannelId,
  mapChannels,
  updateChannel,
} from '../model/channelState';
import type { ChannelCommand } from '../model/channelCommands';
import { carryOutCommand, type ChannelOps } from '../model/commandRunner';
import type { ConsoleData, ConsolePort } from '../model/consoleData';
import {
  readChannelModes,
  readCloudBindings,
  readGridConnected,
  readLocalModelChoices,
  rememberLocalEndpoints,
  writeChannelModes,
  writeCloudBindings,
  writeLocalModelChoices,
} from '../model/consoleSettings';
import { type BindingDraft, dollarCapSet, localModelOf, readBindingDraft } from '../model/bindings';
import { runDetectionSweep } from './detection';
import { readChannelIdentities } from '../model/hostResults';
import { generateIdentity as defaultGenerateIdentity, signPrompt as defaultSignPrompt } from '../model/identity';
import { withChannelLocal, withDetection, withLocalModel, withNextRuntime } from '../model/localBinding';
import { InFlight } from './inFlight';
import { clampRftLevel, type Reviewer } from './reviews';
import type { SanitizeResult } from '../model/sanitizer';
import { sendPrompt as runSend } from './sendPipeline';
import { evaluateStopLoss, isTripped, normalizeAgentCap, normalizeStopLossCap, resetChannel } from '../model/stopLoss';
import { newUuid, recordEvent } from './telemetry';
import { TOKEN_TICK_INTERVAL_MS, TokenTicker } from '../model/tokenTicks';

export const DETECTION_INTERVAL_MS = 20000;

export interface ConsoleOperations {
  togglePause(id: ChannelId): void;
  toggleMute(id: ChannelId): void;
  toggleSolo(id: ChannelId): void;
  killModel(id: ChannelId): void;
  killAll(): void;
  reviveModel(id: ChannelId): void;
  setAgentCap(id: ChannelId, value: number): void;
  setChannelLocal(id: ChannelId, local: boolean): void;
  cycleLocalRuntime(id: ChannelId): void;
  /** Runtime id → `{port, models}`; also called by the profile page's scan and manual connect. */
  applyLocalDetection(detection: Readonly<Record<string, { port: number; models?: readonly string[] }>>): void;
  undoChannel(id: ChannelId): void;
  setStopLossCap(dollars: number): void;
  /** One channel, or every channel when no id is given. */
  resetStopLoss(id?: ChannelId | null): void;
  setRftLevel(level: number): void;
  sendPrompt(prompt: string, targets: readonly ChannelId[]): Promise<SanitizeResult>;
  /** The grid switch (the console panel flips it; it is stored by the lifecycle hook). */
  setGridConnected(connected: boolean): void;
  /** The application shell passes the vault hints in on every change. */
  setVaultKeys(hints: Readonly<Record<string, string>>): void;
  /**
   * Binds the channel's CLOUD side to the draft's provider and model, persisted. A
   * draft equal to the channel table's row restores the default. Answers the reason
   * when the draft cannot be saved (nothing changes then), else null.
   */
  setCloudBinding(id: ChannelId, draft: BindingDraft): string | null;
  /** Picks one of a LOCAL channel's listed models, persisted; an unlisted model changes nothing. */
  setLocalModel(id: ChannelId, model: string): void;
}

export type ConsoleState = ConsoleData & ConsoleOperations;

export interface ConsoleStore extends StoreApi<ConsoleState> {
  /**
   * Runs start-up: persisted modes, key pairs, identities, the detection sweep and the
   * token tick. Resolves when its asynchronous steps are done. Calling it while running
   * does nothing; after `dispose` it starts again.
   */
  start(): Promise<void>;
  /** Stops timers and pending work; late results no longer touch the state. */
  dispose(): void;
}

export interface IdentityPair {
  publicKey: string;
  privateKey: string;
}

export interface ConsoleOptions {
  /** The grid switch at start; the stored setting when not given. */
  gridConnected?: boolean;
  vaultKeys?: Readonly<Record<string, string>>;
  generateIdentity?: () => Promise<IdentityPair> | IdentityPair;
  signPrompt?: (privateKeyHex: string, text: string) => Promise<string> | string;
  reviewer?: Reviewer;
  /** Cancels a streamed request by its id; the host's `cancel_dispatch` when not given. */
  cancelDispatch?: (streamId: string) => void;
}

function readHints(value: unknown): Record<string, string> {
  const hints: Record<string, string> = {};
  if (!isPlainObject(value)) return hints;
  for (const [provider, hint] of Object.entries(value)) {
    if (typeof hint === 'string')
      Object.defineProperty(hints, provider, { value: hint, enumerable: true, writable: true, configurable: true });
  }
  return hints;
}

function isIdentityPair(value: unknown): value is IdentityPair {
  return isPlainObject(value) && typeof value.publicKey === 'string' && typeof value.privateKey === 'string';
}

export function createConsoleStore(options: ConsoleOptions = {}): ConsoleStore {
  const generateIdentity = options.generateIdentity ?? defaultGenerateIdentity;
  const signPrompt = options.signPrompt ?? defaultSignPrompt;

  let disposed = false;
  let running = false;
  let generation = 0;
  let modesApplied = false;
  let startPromise: Promise<void> = Promise.resolve();
  let sweepTimer: ReturnType<typeof setInterval> | undefined;
  let tickTimer: ReturnType<typeof setInterval> | undefined;
  const ticker = new TokenTicker();
  const inFlight = new InFlight(options.cancelDispatch);

  const store = createStore<ConsoleState>()((set, get) => {
    const commit = (update: (state: ConsoleData) => ConsoleData): void => {
      if (disposed) return;
      // A throwing update leaves the state as it was and reaches the caller: a fault in
      // an update must show, not vanish.
      const before = get().channels;
      set((state) => evaluateStopLoss(update(state)) as ConsoleState, true);
      const after = get().channels;
      if (after === before) return;
      // A channel that trips, whatever booked or set the spend, has its answer in flight cut there.
      for (const id of CHANNEL_IDS) {
        if (!isTripped(before[id]) && isTripped(after[id])) inFlight.cutAnswers(id);
      }
    };

    const onChannel = (id: unknown, update: (c: ChannelState) => ChannelState): void => {
      if (!isChannelId(id)) return;
      commit((s) => {
        const channels = updateChannel(s.channels, id, update);
        return channels === s.channels ? s : { ...s, channels };
      });
    };

    const port: ConsolePort = { get, commit, alive: () => !disposed };

    const unloadOnKill = (before: ChannelState): void => {
      const model = localModelOf(before);
      if (!before.isLocal || before.localPort === null || model === undefined || before.localRuntime === null) return;
      if (!isDesktopHost()) return;
      unloadLocalModel(before.localRuntime, before.localPort, model).catch(() => {});
    };

    const killed = (c: ChannelState): ChannelState =>
      c.active || c.paused || c.muted || c.soloed ? { ...c, active: false, paused: false, muted: false, soloed: false } : c;

    const ops: ConsoleOperations = {
      togglePause: (id) => onChannel(id, (c) => (c.active ? { ...c, paused: !c.paused } : c)),
      toggleMute: (id) => onChannel(id, (c) => (c.active ? { ...c, muted: !c.muted } : c)),
      toggleSolo: (id) => onChannel(id, (c) => (c.active ? { ...c, soloed: !c.soloed } : c)),

      killModel: (id) => {
        if (!isChannelId(id)) return;
        const before = get().channels[id];
        onChannel(id, killed);
        if (disposed) return;
        inFlight.cancelChannel(id);
        unloadOnKill(before);
      },

      killAll: () => {
        if (disposed) return;
        const before = get().channels;
        for (const id of CHANNEL_IDS) unloadOnKill(before[id]);
        commit((s) => ({ ...s, channels: mapChannels(s.channels, killed), anyBlown: false }));
        inFlight.cancelAll();
      },

      reviveModel: (id) => onChannel(id, (c) => ({ ...c, active: true, paused: false })),

      setAgentCap: (id, value) => onChannel(id, (c) => ({ ...c, agentCap: normalizeAgentCap(value) })),

      setChannelLocal: (id, local) => {
        if (!isChannelId(id) || disposed) return;
        commit((s) => ({ ...s, channels: withChannelLocal(s.channels, id, local === true) }));
        writeChannelModes(get().channels);
        writeLocalModelChoices(get().channels);
      },

      cycleLocalRuntime: (id) => {
        if (!isChannelId(id) || disposed) return;
        commit((s) => ({ ...s, channels: withNextRuntime(s.channels, id) }));
        writeChannelModes(get().channels);
        writeLocalModelChoices(get().channels);
      },

      setCloudBinding: (id, draft) => {
        if (!isChannelId(id) || disposed) return 'The console has closed';
        const now = get();
        const read = readBindingDraft(draft, id, dollarCapSet(now.channels[id], now.stopLossCap));
        if (!read.ok) return read.error;
        onChannel(id, (c) => ({ ...c, cloudBinding: read.binding }));
        writeCloudBindings(get().channels);
        return null;
      },

      setLocalModel: (id, model) => {
        if (!isChannelId(id) || disposed) return;
        let ok = false;
        commit((s) => {
          const result = withLocalModel(s.channels, id, model);
          ok = result.ok;
          return result.channels === s.channels ? s : { ...s, channels: result.channels };
        });
        if (ok) writeLocalModelChoices(get().channels);
      },

      applyLocalDetection: (detection) => {
        if (disposed) return;
        let remembered: Record<string, number> = {};
        let picksChanged = false;
        commit((s) => {
          const result = withDetection(s.channels, detection);
          remembered = result.remembered;
          picksChanged = result.picksChanged;
          return result.channels === s.channels ? s : { ...s, channels: result.channels };
        });
        rememberLocalEndpoints(remembered);
        if (picksChanged) writeLocalModelChoices(get().channels);
      },

      undoChannel: (id) =>
        onChannel(id, (c) => {
          // A turn still awaiting its answer would take the late answer into the wrong turn.
          if (c.history.length === 0 || c.awaiting) return c;
          const history = c.history.slice(0, -1);
          const last = history[history.length - 1];
          return {
            ...c,
            history,
            lastPrompt: last?.prompt ?? null,
            lastResponse: last?.response ?? null,
            lastStop: last?.stop ?? null,
          };
        }),

      setStopLossCap: (dollars) => commit((s) => ({ ...s, stopLossCap: normalizeStopLossCap(dollars) })),

      resetStopLoss: (id) => {
        if (id === undefined || id === null) {
          commit((s) => ({ ...s, channels: mapChannels(s.channels, resetChannel), anyBlown: false }));
        } else if (isChannelId(id)) {
          commit((s) => ({ ...s, channels: updateChannel(s.channels, id, resetChannel), anyBlown: false }));
        }
      },

      setRftLevel: (level) => {
        const next = clampRftLevel(level);
        if (next === null || next === get().rftLevel || disposed) return;
        commit((s) => ({ ...s, rftLevel: next }));
        restartTokenTick();
      },

      sendPrompt: (prompt, targets) =>
        runSend(
          {
            port,
            signPrompt,
            reviewer: options.reviewer,
            inFlight,
            runCommand: (command: ChannelCommand) => carryOutCommand(command, (cid) => get().channels[cid], ops as ChannelOps),
          },
          prompt,
          targets,
        ),

      setGridConnected: (connected) => {
        const next = connected !== false;
        if (next === get().gridConnected || disposed) return;
        commit((s) => ({ ...s, gridConnected: next }));
        // SOVEREIGN takes the cloud offline at once, answers already streaming included.
        if (!next) inFlight.cancelCloud();
        restartTokenTick();
      },

      setVaultKeys: (hints) => commit((s) => ({ ...s, vaultKeys: readHints(hints) })),
    };

    return {
      channels: initialChannels(),
      identities: {},
      gridConnected: options.gridConnected ?? readGridConnected(),
      vaultKeys: readHints(options.vaultKeys),
      stopLossCap: 50,
      anyBlown: false,
      rftLevel: 3,
      validatingChannels: new Set<ChannelId>(),
      sessionId: newUuid(),
      ...ops,
    };
  });

  function tokenTick(): void {
    if (disposed) return;
    const { channels, sessionId, rftLevel, gridConnected } = store.getState();
    for (const event of ticker.tick(channels, sessionId, rftLevel)) recordEvent(event, gridConnected);
  }

  function restartTokenTick(): void {
    if (!running) return;
    if (tickTimer !== undefined) clearInterval(tickTimer);
    tickTimer = setInterval(tokenTick, TOKEN_TICK_INTERVAL_MS);
  }

  async function sweep(gen: number): Promise<void> {
    try {
      const found = await runDetectionSweep();
      if (found !== null && gen === generation && !disposed) store.getState().applyLocalDetection(found);
    } catch {
      // A sweep that cannot run changes nothing.
    }
  }

  function applyStoredModes(): void {
    if (modesApplied) return;
    modesApplied = true;
    const modes = readChannelModes();
    const bindings = readCloudBindings();
    const picks = readLocalModelChoices();
    store.setState((s) => ({
      channels: mapChannels(s.channels, (c, id) => {
        const runtime = modes[id];
        const bound = bindings[id] ? { ...c, cloudBinding: bindings[id] } : c;
        return runtime
          ? { ...bound, isLocal: true, localRuntime: runtime, localPort: null, localModels: [], localModel: picks[id] ?? null }
          : bound;
      }),
    }));
  }

  async function startUp(gen: number): Promise<void> {
    const current = () => gen === generation && !disposed;
    for (const id of CHANNEL_IDS) {
      if (!current()) return;
      if (store.getState().channels[id].publicKey !== null) continue;
      let pair: unknown;
      try {
        pair = await generateIdentity();
      } catch {
        continue;
      }
      if (!current()) return;
      if (!isIdentityPair(pair)) continue;
      const keys = pair;
      store.setState((s) => ({
        channels: updateChannel(s.channels, id, (c) => ({ ...c, publicKey: keys.publicKey, privateKey: keys.privateKey })),
      }));
    }
    if (!current()) return;
    if (isDesktopHost()) {
      channelIdentities([...CHANNEL_IDS])
        .then((answer) => {
          if (current()) store.setState({ identities: readChannelIdentities(answer) });
        })
        .catch(() => {});
      void sweep(gen);
      sweepTimer = setInterval(() => void sweep(gen), DETECTION_INTERVAL_MS);
    }
    restartTokenTick();
  }

  return Object.assign(store, {
    start(): Promise<void> {
      if (running) return startPromise;
      running = true;
      disposed = false;
      const gen = ++generation;
      try {
        applyStoredModes();
      } catch {
        // Storage trouble leaves every channel on CLOUD.
      }
      startPromise = startUp(gen).catch(() => {});
      return startPromise;
    },
    dispose(): void {
      // Nothing may go on streaming (and costing) for a console that is gone.
      inFlight.cancelAll();
      disposed = true;
      running = false;
      generation++;
      if (sweepTimer !== undefined) clearInterval(sweepTimer);
      if (tickTimer !== undefined) clearInterval(tickTimer);
      sweepTimer = undefined;
      tickTimer = undefined;
    },
  });
}
