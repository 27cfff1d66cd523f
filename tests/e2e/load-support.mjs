// Pieces of the load run that are not about the console itself: a seeded random
// source and a look at the console's state from the page (the history is held, never
// drawn, so the strips alone cannot show it).

/** A small seeded generator (mulberry32): the same seed gives the same run plan. */
export function seededRandom(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)) };
}

/**
 * The channel records of the running console, read from the strips' own store through
 * React's element bookkeeping (test-only reading; nothing is changed).
 */
export function consoleState(page) {
  return page.evaluate(() => {
    const el = document.querySelector('section[aria-label="CH_01 channel strip"]');
    const key = el && Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
    for (let f = key ? el[key] : null; f; f = f.return) {
      const store = f.memoizedProps?.store;
      if (typeof store?.getState !== 'function') continue;
      const s = store.getState();
      const channels = {};
      for (const [id, c] of Object.entries(s.channels)) {
        channels[id] = {
          tokens: c.tokens,
          costUsd: c.costUsd,
          injectionsBlocked: c.injectionsBlocked,
          history: c.history.map((h) => ({ prompt: h.prompt, response: h.response })),
          lastResponse: c.lastResponse,
          paused: c.paused,
          active: c.active,
          tripped: c.stopLossBlown || c.globalBlown,
        };
      }
      return { channels, sessionId: s.sessionId, rftLevel: s.rftLevel, anyBlown: s.anyBlown };
    }
    return null;
  });
}
