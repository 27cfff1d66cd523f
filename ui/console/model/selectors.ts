// Values derived from the console's state. Views call these instead of working
// things out themselves; nothing here is ever stored.

import { CHANNEL_IDS, type ChannelId, type ChannelState, type Channels, RUNTIMES } from './channelState';
import { boundVaultProvider, localModelOf } from './bindings';
import type { ChannelIdentityInfo } from './hostResults';
import { isTripped } from './stopLoss';

export { isTripped } from './stopLoss';

/** The parts of the console's state that derived values read. */
export interface ConsoleView {
  channels: Channels;
  identities: Readonly<Partial<Record<ChannelId, ChannelIdentityInfo>>>;
  gridConnected: boolean;
  vaultKeys: Readonly<Record<string, string>>;
}

export function displayName(view: ConsoleView, id: ChannelId): string {
  const channel = view.channels[id];
  if (channel.isLocal) return localModelOf(channel)?.toUpperCase() ?? 'NO MODEL';
  if (channel.cloudBinding) return channel.cloudBinding.model.toUpperCase();
  return view.identities[id]?.model.toUpperCase() ?? 'CLOUD';
}

/** The line under the name; null for a CLOUD channel without a known identity. */
export function displayDetail(view: ConsoleView, id: ChannelId): string | null {
  const channel = view.channels[id];
  if (channel.isLocal) return channel.localRuntime ? RUNTIMES[channel.localRuntime].label : 'LOCAL';
  if (channel.cloudBinding) return channel.cloudBinding.provider.toUpperCase();
  return view.identities[id]?.provider.toUpperCase() ?? null;
}

export function hasKey(view: ConsoleView, id: ChannelId): boolean {
  return Object.prototype.hasOwnProperty.call(view.vaultKeys, boundVaultProvider(view.channels[id], id));
}

export function isReady(view: ConsoleView, id: ChannelId): boolean {
  const channel = view.channels[id];
  return channel.isLocal ? channel.localModels.length > 0 : hasKey(view, id);
}

export function anySoloed(channels: Channels): boolean {
  return CHANNEL_IDS.some((id) => channels[id].soloed && channels[id].active);
}

export function isSoloSuspended(channels: Channels, id: ChannelId): boolean {
  const channel = channels[id];
  return anySoloed(channels) && channel.active && !channel.soloed;
}

export function isSovereignBlocked(view: ConsoleView, id: ChannelId): boolean {
  const channel = view.channels[id];
  return !view.gridConnected && channel.active && !channel.isLocal;
}

/** What the strip shows as LIVE and what lights its meter. */
export function isLive(view: ConsoleView, id: ChannelId): boolean {
  const channel = view.channels[id];
  return (
    channel.active &&
    isReady(view, id) &&
    !channel.paused &&
    !isSoloSuspended(view.channels, id) &&
    !isTripped(channel) &&
    !isSovereignBlocked(view, id)
  );
}

/** What the composer offers: active, not paused, and on LOCAL listing a model. */
export function isSendable(channel: ChannelState): boolean {
  return channel.active && !channel.paused && (!channel.isLocal || channel.localModels.length > 0);
}

export function sendableChannelIds(channels: Channels): ChannelId[] {
  return CHANNEL_IDS.filter((id) => isSendable(channels[id]));
}

export function anyLocalChannel(channels: Channels): boolean {
  return CHANNEL_IDS.some((id) => channels[id].isLocal);
}
