// The talk button: hold to record, release (or leave the button) to transcribe.
// The transcript is added to the prompt box; nothing is sent.

import { createStore, type StoreApi } from 'zustand/vanilla';
import { talkbackStart, talkbackStop } from '../../lib/hostCommands';
import { errorText } from '../../lib/errors';

export type TalkState = 'idle' | 'recording' | 'transcribing';

export interface TalkSnapshot {
  state: TalkState;
  message: string | null;
}

export const HEARD_NOTHING = 'Heard nothing usable — hold the button and try again.';

export interface TalkController extends StoreApi<TalkSnapshot> {
  /** Pointer pressed on the button. */
  press(): Promise<void>;
  /** Pointer released over the button, or left it. */
  release(): Promise<void>;
  dispose(): void;
}

/** The prompt box after a transcript; null when the transcript is blank. */
export function mergeTranscript(current: string, transcript: string): string | null {
  const spoken = transcript.trim();
  if (spoken === '') return null;
  const typed = current.trim();
  return typed === '' ? spoken : `${typed} ${spoken}`;
}

/** `updatePrompt` receives a function of the box's latest text, as React's state setters do. */
export function createTalkController(updatePrompt: (update: (current: string) => string) => void): TalkController {
  const store = createStore<TalkSnapshot>()(() => ({ state: 'idle', message: null }));
  let starting = false;
  let releasedWhileStarting = false;
  let disposed = false;

  const set = (partial: Partial<TalkSnapshot>) => {
    if (!disposed) store.setState(partial);
  };

  async function stop(): Promise<void> {
    set({ state: 'transcribing' });
    try {
      const answer = await talkbackStop();
      if (disposed) return;
      const transcript = typeof answer === 'string' ? answer : '';
      if (transcript.trim() === '') {
        set({ message: HEARD_NOTHING });
      } else {
        updatePrompt((current) => mergeTranscript(typeof current === 'string' ? current : '', transcript) ?? current);
      }
    } catch (error) {
      set({ message: errorText(error) });
    } finally {
      set({ state: 'idle' });
    }
  }

  async function press(): Promise<void> {
    if (disposed || starting || store.getState().state !== 'idle') return;
    starting = true;
    releasedWhileStarting = false;
    set({ message: null });
    try {
      await talkbackStart();
    } catch (error) {
      set({ message: errorText(error) });
      return;
    } finally {
      starting = false;
    }
    if (disposed) return;
    set({ state: 'recording' });
    // The button was let go before the microphone opened: end the recording now
    // rather than leave it running until the next press.
    if (releasedWhileStarting) await stop();
  }

  async function release(): Promise<void> {
    if (disposed) return;
    if (starting) {
      releasedWhileStarting = true;
      return;
    }
    if (store.getState().state !== 'recording') return;
    await stop();
  }

  return Object.assign(store, {
    press,
    release,
    dispose(): void {
      disposed = true;
    },
  });
}
