import { useEffect, useState } from 'react';
import type { AnswerMarkdown } from './AnswerMarkdown';

// The Markdown renderer and its parser are a third of the interface's script and the
// first screen shows no answer: they load once a response box first appears (while a
// channel is still thinking), so they are in place before the answer arrives.
type Renderer = typeof AnswerMarkdown;

let loaded: Renderer | null = null;
let loading: Promise<Renderer> | null = null;

export function loadAnswerMarkdown(): Promise<Renderer> {
  loading ??= import('./AnswerMarkdown').then(
    (m) => (loaded = m.AnswerMarkdown),
    (error: unknown) => {
      loading = null; // a later response box tries again
      throw error;
    },
  );
  return loading;
}

/** The renderer once loaded (null until then); `wanted` starts the load. */
export function useAnswerMarkdown(wanted: boolean): Renderer | null {
  const [renderer, setRenderer] = useState<Renderer | null>(loaded);
  useEffect(() => {
    if (!wanted || renderer) return;
    let live = true;
    loadAnswerMarkdown().then(
      (r) => live && setRenderer(() => r),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [wanted, renderer]);
  return renderer;
}
