// The console's price table: dollars per token by channel id (not by provider or
// model). LOCAL exchanges cost nothing; callers decide that, not this table.

export interface TokenRates {
  input: number;
  output: number;
}

export const PRICE_TABLE: Readonly<Record<string, TokenRates>> = {
  grok: { input: 0.000002, output: 0.000006 },
  claude: { input: 0.000003, output: 0.000015 },
  dream: { input: 0.00000015, output: 0.0000006 },
};

/** The channel's rates, or zero rates for an id missing from the table. */
export function ratesFor(channelId: string): TokenRates {
  return Object.prototype.hasOwnProperty.call(PRICE_TABLE, channelId)
    ? (PRICE_TABLE[channelId] as TokenRates)
    : { input: 0, output: 0 };
}

/** Dollars for one exchange of the channel. */
export function channelCost(channelId: string, promptTokens: number, completionTokens: number): number {
  const rates = ratesFor(channelId);
  return promptTokens * rates.input + completionTokens * rates.output;
}
