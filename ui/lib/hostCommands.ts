// Every host command the interface calls, with its argument and result types. This is
// the only module that talks to the bridge; views, stores and flows call these.
// Results are typed as the host documents them; callers that must survive a host of
// another version still read them through the defensive readers of the console model.

import { invoke, isDesktopHost, type StreamDelta, subscribeStream } from './bridge';

export { isDesktopHost, HOST_API_UNAVAILABLE, type StreamDelta } from './bridge';

export interface DispatchResult {
  channel: string;
  model: string;
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  text: string;
}

export interface ChannelIdentity {
  channel: string;
  provider: string;
  model: string;
}

export interface ProbeResult {
  id: string;
  label: string;
  port: number;
  online: boolean;
  models: string[];
}

/** An audit event as the host stores it; `metadata` is absent rather than null. */
export interface TelemetryEventRecord {
  id: string;
  created_at: string;
  session_id: string;
  model: string;
  event_type: string;
  tokens_consumed: number;
  cost_usd: number;
  rft_level: number;
  wandb_mode: string;
  metadata?: unknown;
}

export interface TelemetryPage {
  rows: TelemetryEventRecord[];
  total: number;
  /** Only in answers to `forDisplay` reads: whether a field of a row was cut. */
  cut?: boolean;
}

export interface AgentRequest {
  channel: string;
  prompt: string;
  /** The user's binding; absent, the host's channel table decides. */
  provider?: string;
  model?: string;
  maxTokens?: number;
  signature?: string;
  publicKey?: string;
  customBlocklist?: number[];
}

export interface LocalRequest {
  channel: string;
  port: number;
  model: string;
  prompt: string;
  maxTokens?: number;
  customBlocklist?: number[];
}

export interface TelemetryQuery {
  offset: number;
  limit: number;
  modelFilter?: string;
  category?: string;
  /** A page to show: the host cuts over-long fields (never the id) and leaves out metadata. */
  forDisplay?: boolean;
}

// Window
export const quitApp = () => invoke<null>('quit_app');
export const setToolbarExpanded = (expanded: boolean, collapsedHeight?: number) =>
  invoke<null>('set_toolbar_expanded', collapsedHeight === undefined ? { expanded } : { expanded, collapsedHeight });
export const startResize = () => invoke<null>('start_resize');

/** Asks for the answer as a stream: `onDelta` sees each piece as it arrives. */
export interface StreamOptions {
  /** 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-"; unique among requests in flight. */
  streamId: string;
  onDelta: (delta: StreamDelta) => void;
}

/** The host's rejection of a dispatch cancelled with `cancelDispatch`. */
export const REQUEST_CANCELLED = 'Request cancelled';

function dispatchCommand(name: string, args: object, stream?: StreamOptions): Promise<DispatchResult> {
  if (!stream) return invoke<DispatchResult>(name, { ...args });
  const unsubscribe = subscribeStream(stream.streamId, stream.onDelta);
  // The result carries the whole text: deltas after it have nothing to add.
  return invoke<DispatchResult>(name, { ...args, streamId: stream.streamId }).finally(unsubscribe);
}

// Dispatch and discovery
export const dispatchAgent = (args: AgentRequest, stream?: StreamOptions) =>
  dispatchCommand('dispatch_agent_request', args, stream);
export const dispatchLocal = (args: LocalRequest, stream?: StreamOptions) =>
  dispatchCommand('dispatch_local_request', args, stream);
/** True when a request under the id was in flight and is now cancelled (it rejects with `REQUEST_CANCELLED`). */
export const cancelDispatch = (streamId: string) => invoke<boolean>('cancel_dispatch', { streamId });
export const unloadLocalModel = (channel: string, port: number, model: string) =>
  invoke<boolean>('unload_local_model', { channel, port, model });
export const channelIdentities = (channels: string[]) => invoke<ChannelIdentity[]>('channel_identities', { channels });
export const probeLocalPort = (port: number, id: string) => invoke<ProbeResult>('probe_local_port', { port, id });
export const scanLocalPorts = () => invoke<ProbeResult[]>('scan_local_ports');

// Audit telemetry
export const appendTelemetry = (events: readonly TelemetryEventRecord[]) => invoke<null>('append_telemetry', { events });
export const readTelemetry = (query: TelemetryQuery) => invoke<TelemetryPage>('read_telemetry', { ...query });
export const deleteTelemetryEvent = (id: string) => invoke<null>('delete_telemetry_event', { id });
export const clearTelemetry = () => invoke<null>('clear_telemetry');
export const telemetryFilePath = () => invoke<string>('telemetry_file_path');
export const streamToWandb = (events: readonly TelemetryEventRecord[], sessionId: string) =>
  invoke<string>('stream_to_wandb', { events, sessionId });
export const postSiemEvent = (url: string, event: TelemetryEventRecord) => invoke<null>('post_siem_event', { url, event });

// Key vault and environment files
export const vaultStoreKey = (provider: string, key: string) => invoke<null>('vault_store_key', { provider, key });
export const vaultKeyHint = (provider: string) => invoke<string | null>('vault_key_hint', { provider });
export const vaultDeleteKey = (provider: string) => invoke<null>('vault_delete_key', { provider });
export const findEnvFiles = () => invoke<string[]>('find_env_files');
export const readEnvFile = (path: string) => invoke<Record<string, string>>('read_env_file', { path });

// Talkback
export const talkbackStart = () => invoke<null>('talkback_start');
export const talkbackStop = () => invoke<string>('talkback_stop');

/** Runs a fire-and-forget host call only inside the desktop host; failures are ignored. */
export function whenHosted(call: () => Promise<unknown>): void {
  if (!isDesktopHost()) return;
  call().catch(() => {});
}
