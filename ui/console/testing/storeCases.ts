// Set-up for store cases: each runs under fake timers with empty storage, and
// `cleanUp` removes what the case installed (its fake host) before real timers return.

import { afterEach, beforeEach, vi } from 'vitest';

export function setUpStoreCases(cleanUp: () => void): void {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });

  afterEach(() => {
    cleanUp();
    vi.useRealTimers();
  });
}
