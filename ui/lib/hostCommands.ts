// Every host command the interface calls, with its argument and result types. This is
// the only module that talks to the bridge; views, stores and flows call these.
// Results are typed as the host documents them; callers that must survive a host of
// another version still read them through the defensive readers of the console model.

import { invoke, isDesktopHost } from './bridge';

export { isDesktopHost, HOST_API_UNAVAILABLE } from './bridge';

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
}

// Window
export const quitApp = () => invoke<null>('quit_app');
export const setToolbarExpanded = (expanded: boolean, collapsedHeight?: number) =>
  invoke<null>('set_toolbar_expanded', collapsedHeight === undefined ? { expanded } : { expanded, collapsedHeight });
export const startResize = () => invoke<null>('start_resize');

// Dispatch and discovery
export const dispatchAgent = (args: AgentRequest) => invoke<DispatchResult>('dispatch_agent_request', { ...args });
export const dispatchLocal = (args: LocalRequest) => invoke<DispatchResult>('dispatch_local_request', { ...args });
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
