// One send: a channel command is carried out instead; otherwise the prompt is
// sanitized, every target is dispatched at once, and each answer or error line is
// merged into the latest state as soon as it arrives.

import {
  type AgentRequest,
  dispatchAgent,
  dispatchLocal,
  REQUEST_CANCELLED,
  type StreamDelta,
  type StreamOptions,
} from '../../lib/hostCommands';
import {
  type AnswerStop,
  appendHistory,
  type ChannelId,
  type ChannelState,
  type HistoryEntry,
  isChannelId,
  settleEstimate,
  updateChannel,
} from '../model/channelState';
import { type ChannelCommand, parseChannelCommand } from '../model/channelCommands';
import type { ConsolePort } from '../model/consoleData';
import { loadBlockedPorts } from '../../lib/auditSettings';
import { errorText } from '../../lib/errors';
import { type DispatchCounts, readDispatchResult } from '../model/hostResults';
import { boundCost, localModelOf } from '../model/bindings';
import { type InFlight, type InFlightRequest } from './inFlight';
import { maxTokensForLevel, type Reviewer, reviewPrimary, reviewResponse } from './reviews';
import { addDelta, type Counts, newTally, type StreamTally, tallyCounts } from '../model/streamTally';
import { type SanitizeResult, sanitizePrompt } from '../model/sanitizer';
import { EGRESS_REFUSAL_PREFIX, injectionBlockedEvent, portBlockedEvent, recordEvent } from './telemetry';

export const NO_LOCAL_MODEL_ERROR = 'No local model detected on this channel';
export const SOVEREIGN_ERROR = 'Sovereign mode — cloud channels are offline';
export const ERROR_LINE_PREFIX = '[error] ';
export const CHANNEL_CHANGED_ERROR = 'Channel was killed or switched to LOCAL before the request left — not sent';

export interface SendDeps {
  port: ConsolePort;
  signPrompt: (privateKeyHex: string, text: string) => Promise<string> | string;
  /** Carries out a recognised channel command on the latest state. */
  runCommand: (command: ChannelCommand) => void;
  reviewer?: Reviewer;
  /** Where streamed requests are registered, so kills, SOVEREIGN and trips can cancel them. */
  inFlight: InFlight;
}

export function emptyReport(text: string): SanitizeResult {
  return { threats: [], types: [], sanitized: text, threatCount: 0 } as SanitizeResult;
}

function recognisedCommand(text: string): ChannelCommand | null {
  try {
    return parseChannelCommand(text) ?? null;
  } catch {
    return null;
  }
}

/** Known channel ids, each once, in the order given; killed channels take no work. */
function usableTargets(port: ConsolePort, targets: unknown): ChannelId[] {
  const channels = port.get().channels;
  const ids: ChannelId[] = [];
  for (const id of Array.isArray(targets) ? targets : []) {
    if (isChannelId(id) && !ids.includes(id) && channels[id].active) ids.push(id);
  }
  return ids;
}

/**
 * Sends the prompt to the targets and resolves with the sanitizer's report once every
 * target, its review included, has finished. Never rejects.
 */
export async function sendPrompt(deps: SendDeps, promptText: string, targets: readonly ChannelId[]): Promise<SanitizeResult> {
  const { port } = deps;
  const text = typeof promptText === 'string' ? promptText : '';

  const command = recognisedCommand(text);
  if (command) {
    try {
      deps.runCommand(command);
    } catch {
      // A command that cannot be carried out changes nothing.
    }
    return emptyReport(text);
  }

  let report: SanitizeResult;
  try {
    report = sanitizePrompt(text);
  } catch {
    return emptyReport(text);
  }
  if (!port.alive()) return report;

  const ids = usableTargets(port, targets);
  if (ids.length === 0) return report;
  const cleaned = report.sanitized;

  if (report.threatCount > 0) {
    port.commit((s) => {
      let channels = s.channels;
      for (const id of ids) {
        channels = updateChannel(channels, id, (c) => ({ ...c, injectionsBlocked: c.injectionsBlocked + report.threatCount }));
      }
      return { ...s, channels };
    });
    const { sessionId, rftLevel, gridConnected } = port.get();
    for (const id of ids) recordEvent(injectionBlockedEvent(sessionId, id, rftLevel, report), gridConnected);
  }

  port.commit((s) => {
    let channels = s.channels;
    for (const id of ids) {
      channels = updateChannel(channels, id, (c) => ({
        ...c,
        lastPrompt: cleaned,
        lastResponse: null,
        lastStop: null,
        awaiting: true,
        stream: null,
      }));
    }
    return { ...s, channels };
  });

  const maxTokens = maxTokensForLevel(port.get().rftLevel);
  const blocklist = loadBlockedPorts();

  await Promise.all(ids.map((id) => runTarget(deps, id, cleaned, maxTokens, blocklist).catch(() => {})));
  return report;
}

interface Exchange {
  answer: unknown;
  local: boolean;
  /** What the request went out with: the spend is booked at these rates. */
  binding: ChannelState['cloudBinding'];
}

/** Registers the request right before it leaves and answers how it streams. */
type BeginStream = (local: boolean, binding: ChannelState['cloudBinding']) => StreamOptions;

async function dispatch(
  deps: SendDeps,
  id: ChannelId,
  prompt: string,
  maxTokens: number,
  blocklist: number[],
  begin: BeginStream,
): Promise<Exchange> {
  const { channels, gridConnected } = deps.port.get();
  const channel = channels[id];
  if (channel.isLocal) {
    const model = localModelOf(channel);
    if (channel.localPort === null || model === undefined || channel.localRuntime === null) throw NO_LOCAL_MODEL_ERROR;
    const answer = await dispatchLocal(
      {
        channel: channel.localRuntime,
        port: channel.localPort,
        model,
        prompt,
        maxTokens,
        customBlocklist: blocklist,
      },
      begin(true, null),
    );
    return { answer, local: true, binding: null };
  }
  if (!gridConnected) throw SOVEREIGN_ERROR;
  const args: AgentRequest = { channel: id, prompt, maxTokens };
  // A bound channel names its provider and model; an unbound one leaves the table to the host.
  const binding = channel.cloudBinding;
  if (binding) {
    args.provider = binding.provider;
    args.model = binding.model;
  }
  if (channel.privateKey) {
    try {
      const signature = await deps.signPrompt(channel.privateKey, prompt);
      if (typeof signature === 'string') args.signature = signature;
    } catch {
      // The request goes out unsigned.
    }
  }
  if (channel.publicKey) args.publicKey = channel.publicKey;
  args.customBlocklist = blocklist;
  if (!deps.port.alive()) throw 'The console has closed';
  // Signing takes a moment: a switch to SOVEREIGN, a kill or a switch to LOCAL made
  // meanwhile still holds this request back.
  const now = deps.port.get();
  if (!now.gridConnected) throw SOVEREIGN_ERROR;
  if (!now.channels[id].active || now.channels[id].isLocal) throw CHANNEL_CHANGED_ERROR;
  return { answer: await dispatchAgent(args, begin(false, binding)), local: false, binding };
}

/**
 * One streamed answer: as pieces arrive it shows them with their running estimate
 * beside the settled spend (so the caps see the answer grow), and stops counting once
 * the console stopped the request.
 */
class AnswerMeter {
  tally: StreamTally;
  /** The running estimate; the final booking replaces it. */
  booked = { tokens: 0, cost: 0 };
  readonly request: InFlightRequest;

  constructor(
    private readonly port: ConsolePort,
    private readonly inFlight: InFlight,
    private readonly id: ChannelId,
    prompt: string,
    private readonly local: boolean,
    private readonly binding: ChannelState['cloudBinding'],
  ) {
    this.tally = newTally(prompt);
    this.request = inFlight.add(id, !local, true);
  }

  get options(): StreamOptions {
    return { streamId: this.request.streamId, onDelta: (delta) => this.onDelta(delta) };
  }

  get stop(): AnswerStop | null {
    return this.request.stop;
  }

  /** Called once the call has ended: later deltas count for nothing. */
  close(): void {
    this.inFlight.remove(this.request);
  }

  cost(counts: Counts): number {
    return this.local ? 0 : boundCost({ cloudBinding: this.binding }, this.id, counts.promptTokens, counts.completionTokens);
  }

  private onDelta(delta: StreamDelta): void {
    // After a cut or cancel the answer stands as it was: pieces already on their way add nothing.
    if (this.request.stop !== null || !this.port.alive()) return;
    const next = addDelta(this.tally, delta);
    if (next === this.tally) return;
    this.tally = next;
    const counts = tallyCounts(next);
    const tokens = counts.promptTokens + counts.completionTokens;
    const cost = this.cost(counts);
    this.booked = { tokens, cost };
    const { streamId } = this.request;
    const text = next.text;
    this.port.commit((s) => ({
      ...s,
      channels: updateChannel(s.channels, this.id, (c) => ({
        ...c,
        stream: { streamId, text, tokens: counts.completionTokens, booked: this.booked },
      })),
    }));
  }
}

async function runTarget(deps: SendDeps, id: ChannelId, prompt: string, maxTokens: number, blocklist: number[]): Promise<void> {
  const { port } = deps;
  let meter: AnswerMeter | null = null;
  const begin: BeginStream = (local, binding) => {
    meter = new AnswerMeter(port, deps.inFlight, id, prompt, local, binding);
    return meter.options;
  };
  let exchange: Exchange;
  try {
    exchange = await dispatch(deps, id, prompt, maxTokens, blocklist, begin);
  } catch (error) {
    const stopped = meter as AnswerMeter | null;
    stopped?.close();
    const message = errorText(error);
    if (stopped && stopped.stop !== null && message === REQUEST_CANCELLED && stopped.tally.text !== '') {
      await settleStopped(deps, id, prompt, blocklist, stopped, stopped.stop);
      return;
    }
    const refused = message.startsWith(EGRESS_REFUSAL_PREFIX);
    if (refused && port.alive()) {
      const { sessionId, rftLevel, gridConnected } = port.get();
      recordEvent(portBlockedEvent(sessionId, id, rftLevel, message), gridConnected);
    }
    const line = ERROR_LINE_PREFIX + message;
    // The estimate of pieces that arrived is booked: the provider made those tokens.
    settleChannel(port, id, () =>
      port.commit((s) => ({
        ...s,
        channels: updateChannel(s.channels, id, (c) => ({
          ...settleEstimate(c),
          lastResponse: line,
          lastStop: null,
          awaiting: false,
          portsBlocked: refused ? c.portsBlocked + 1 : c.portsBlocked,
          history: appendHistory(c.history, { prompt, response: line }),
        })),
      })),
    );
    return;
  }

  const streamed = meter as AnswerMeter | null;
  streamed?.close();
  const answer = readDispatchResult(exchange.answer);
  // The provider's counts, unless the host had none to give for a streamed answer.
  const counts: Counts =
    streamed && answer.totalTokens === 0 && streamed.tally.text !== '' ? tallyCounts(streamed.tally) : answer;
  const result: DispatchCounts = {
    text: answer.text,
    promptTokens: counts.promptTokens,
    completionTokens: counts.completionTokens,
    totalTokens: counts === answer ? answer.totalTokens : counts.promptTokens + counts.completionTokens,
  };
  const cost = exchange.local
    ? 0
    : boundCost({ cloudBinding: exchange.binding }, id, result.promptTokens, result.completionTokens);
  if (!settleChannel(port, id, () => bookAnswer(port, id, { prompt, response: result.text }, result, cost))) return;

  if (port.alive() && port.get().rftLevel >= 3) {
    await reviewPrimary(port, id, prompt, result.text, blocklist, deps.reviewer ?? reviewResponse, deps.inFlight);
  }
}

/**
 * An answer the console stopped mid-way: the text that arrived stands, marked with the
 * reason, and its estimate becomes the final booking. A cut answer is reviewed like any
 * other; a cancelled one (kill, SOVEREIGN) is not.
 */
async function settleStopped(
  deps: SendDeps,
  id: ChannelId,
  prompt: string,
  blocklist: number[],
  meter: AnswerMeter,
  stop: AnswerStop,
): Promise<void> {
  const { port } = deps;
  const counts = tallyCounts(meter.tally);
  const text = meter.tally.text;
  const result: DispatchCounts = { ...counts, totalTokens: counts.promptTokens + counts.completionTokens, text };
  const entry: HistoryEntry = { prompt, response: text, stop };
  if (!settleChannel(port, id, () => bookAnswer(port, id, entry, result, meter.cost(counts)))) return;
  if (stop === 'cap' && port.alive() && port.get().rftLevel >= 3) {
    await reviewPrimary(port, id, prompt, text, blocklist, deps.reviewer ?? reviewResponse, deps.inFlight);
  }
}

/** Books an answer; its stream's running estimate goes with the stream. */
function bookAnswer(port: ConsolePort, id: ChannelId, entry: HistoryEntry, result: DispatchCounts, cost: number): void {
  port.commit((s) => ({
    ...s,
    channels: updateChannel(s.channels, id, (c) => ({
      ...c,
      tokens: c.tokens + result.totalTokens,
      costUsd: c.costUsd + cost,
      lastResponse: entry.response,
      lastStop: entry.stop ?? null,
      awaiting: false,
      stream: null,
      history: appendHistory(c.history, entry),
    })),
  }));
}

/**
 * Runs the update that ends a target's exchange. If it throws, the channel is still
 * released from awaiting, with the fault as its error line; false in that case.
 */
function settleChannel(port: ConsolePort, id: ChannelId, update: () => void): boolean {
  try {
    update();
    return true;
  } catch (error) {
    const line = ERROR_LINE_PREFIX + errorText(error);
    port.commit((s) => ({
      ...s,
      channels: updateChannel(s.channels, id, (c) => ({
        ...settleEstimate(c),
        lastResponse: line,
        lastStop: null,
        awaiting: false,
      })),
    }));
    return false;
  }
}
