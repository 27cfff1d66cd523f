// The Composer's state: the prompt, the chip selection, the sending flag, the last
// report and the talk button. It lives beside the console store, not in the Composer,
// so minimizing the window or visiting another page neither loses what was typed nor
// lets a second send start while one is running.

import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ChannelId } from '../model/channelState';
import { canSend, composerTargets, DEFAULT_SELECTION, submitComposer, toggleSelection } from '../model/composer';
import type { SanitizeResult } from '../model/sanitizer';
import type { ConsoleStore } from './store';
import { createTalkController, type TalkController } from './talkController';

export const TRANSCRIPT_ADDED = 'Transcript added to the task: ';

export interface ComposerState {
  prompt: string;
  selected: readonly ChannelId[];
  sending: boolean;
  report: SanitizeResult | null;
  /** What the last transcript made of the prompt box, for screen readers; null before any. */
  heard: string | null;
  setPrompt(prompt: string): void;
  toggleChannel(id: ChannelId): void;
  /** Starts a send when one is possible now; resolves when it has finished. */
  send(): Promise<void>;
}

export interface ComposerStore extends StoreApi<ComposerState> {
  readonly talk: TalkController;
}

export function createComposerStore(consoleStore: ConsoleStore): ComposerStore {
  const store = createStore<ComposerState>()((set, get) => ({
    prompt: '',
    selected: DEFAULT_SELECTION,
    sending: false,
    report: null,
    heard: null,
    setPrompt: (prompt) => set({ prompt }),
    toggleChannel: (id) => set((s) => ({ selected: toggleSelection(s.selected, id) })),
    async send() {
      const { prompt, selected, sending } = get();
      const console = consoleStore.getState();
      const targets = composerTargets(selected, console.channels);
      if (!canSend(prompt, sending, targets)) return;
      await submitComposer({
        prompt,
        targets,
        sendPrompt: console.sendPrompt,
        setSending: (on) => set({ sending: on }),
        setReport: (report) => set({ report }),
        // Whatever was typed or dictated while the send ran stays in the box.
        clearPrompt: () => set((s) => (s.prompt === prompt ? { prompt: '' } : {})),
      });
    },
  }));
  const talk = createTalkController((update) =>
    store.setState((s) => {
      const prompt = update(s.prompt);
      return prompt === s.prompt ? {} : { prompt, heard: `${TRANSCRIPT_ADDED}${prompt}` };
    }),
  );
  return Object.assign(store, { talk });
}
