// The grid switch across restarts. The console store owns the switch and starts from the
// stored value; this keeps what is stored equal to the store's, whoever flips it.

import { writeGridConnected } from '../model/consoleSettings';
import type { ConsoleStore } from './store';

/**
 * Writes the switch at once (so a stored value of any other shape is replaced by the one
 * in use) and again on every change. Answers the function that stops it.
 */
export function keepGridSwitchStored(store: ConsoleStore): () => void {
  writeGridConnected(store.getState().gridConnected);
  return store.subscribe((state, previous) => {
    if (state.gridConnected !== previous.gridConnected) writeGridConnected(state.gridConnected);
  });
}
