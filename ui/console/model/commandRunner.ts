// Carrying out a channel command ("Channel 2, pause."). The channel's latest state
// decides, so a command never flips a switch the wrong way.

import { type ChannelId, type ChannelState, isChannelId } from './channelState';
import type { ChannelCommand } from './channelCommands';

export interface ChannelOps {
  togglePause(id: ChannelId): void;
  toggleMute(id: ChannelId): void;
  toggleSolo(id: ChannelId): void;
  killModel(id: ChannelId): void;
  reviveModel(id: ChannelId): void;
}

export function carryOutCommand(command: ChannelCommand, channel: (id: ChannelId) => ChannelState, ops: ChannelOps): void {
  const id: unknown = command.id;
  if (!isChannelId(id)) return;
  const c = channel(id);
  switch (command.action) {
    case 'pause':
      if (c.active && !c.paused) ops.togglePause(id);
      break;
    case 'resume':
      if (c.active && c.paused) ops.togglePause(id);
      break;
    case 'mute':
      if (c.active && !c.muted) ops.toggleMute(id);
      break;
    case 'unmute':
      if (c.active && c.muted) ops.toggleMute(id);
      break;
    case 'kill':
      ops.killModel(id);
      break;
    case 'revive':
      ops.reviveModel(id);
      break;
    case 'solo':
      if (c.active && !c.soloed) ops.toggleSolo(id);
      break;
    case 'unsolo':
      if (c.active && c.soloed) ops.toggleSolo(id);
      break;
    default:
      break;
  }
}
