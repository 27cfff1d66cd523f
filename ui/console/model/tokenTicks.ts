// The console's 15-second token ticks: per channel, the tokens and dollars used
// since its last tick. The last-tick maps live as long as the console, so a channel
// that was paused or killed reports everything it used meanwhile at its first tick
// after coming back.

import { CHANNEL_IDS, type ChannelId, type Channels } from './channelState';
import { channelRates, cloudTarget, localModelOf } from './bindings';
import type { EventFields } from '../store/telemetry';

export const TOKEN_TICK_INTERVAL_MS = 15000;

export class TokenTicker {
  private readonly lastTokens = new Map<ChannelId, number>();
  private readonly lastCost = new Map<ChannelId, number>();

  /** The events of one tick, in channel order; advances the maps for the channels it reports. */
  tick(channels: Channels, sessionId: string, rftLevel: number): EventFields[] {
    const events: EventFields[] = [];
    for (const id of CHANNEL_IDS) {
      const channel = channels[id];
      if (!channel.active || channel.paused) continue;
      const tokenDelta = channel.tokens - (this.lastTokens.get(id) ?? 0);
      if (!(tokenDelta > 0)) continue;
      this.lastTokens.set(id, channel.tokens);
      const costDelta = Math.max(0, channel.costUsd - (this.lastCost.get(id) ?? 0));
      this.lastCost.set(id, channel.costUsd);
      const rates = channelRates(channel, id);
      const target = cloudTarget(channel, id);
      events.push({
        session_id: sessionId,
        model: id,
        event_type: 'token_tick',
        tokens_consumed: tokenDelta,
        cost_usd: Number.isFinite(costDelta) ? costDelta : 0,
        rft_level: rftLevel,
        wandb_mode: 'LOCAL',
        metadata: {
          input_rate_per_token: rates.input,
          output_rate_per_token: rates.output,
          running_total_tokens: channel.tokens,
          running_total_cost_usd: channel.costUsd,
          per_agent_cap_usd: channel.agentCap,
          channel_active: channel.active,
          channel_paused: channel.paused,
          is_local: channel.isLocal,
          // The event's model is the channel id; what stood behind it is named here.
          provider: channel.isLocal ? channel.localRuntime : target.provider,
          model_name: channel.isLocal ? (localModelOf(channel) ?? null) : target.model,
        },
      });
    }
    return events;
  }
}
