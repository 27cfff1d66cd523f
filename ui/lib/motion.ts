// Decorative motion (the sweep band, the meters' flicker, the pulsing dots) is the only
// thing that makes this always-on window draw while nothing changes, and in a web view
// without a GPU every drawn frame costs a copy of the whole window. So decoration does
// not run by itself (the style sheet pauses it): one slow beat moves every decorative
// animation together, a few frames a second, which reads as the same slow motion. And
// it runs only where it can be seen: not while the window is collapsed to the toolbar,
// not while the document is hidden, not on an element out of view; a reduced-motion
// preference stops it in the style sheet (src/index.css).
//
// The switches are attributes the style sheet reads: `data-motion="off"` on the root
// element removes every animation of the page, `data-unseen` on an element its own.
// With no animation left the beat stops until one appears again.

/** Time between two frames of decoration. */
export const BEAT_MS = 400;

/** Class names of the animations that only decorate. */
export const DECORATIVE_ANIMATIONS = ['animate-sweep', 'animate-flicker', 'animate-pulse'] as const;

const DECORATIVE_SELECTOR = DECORATIVE_ANIMATIONS.map((c) => `.${c}`).join(',');

export interface MotionConditions {
  /** The window shows only the toolbar. */
  minimized: boolean;
  /** The document is hidden (the window is hidden or minimized by the window system). */
  hidden: boolean;
}

/** Whether the page's animations may run at all. */
export function motionAllowed({ minimized, hidden }: MotionConditions): boolean {
  return !minimized && !hidden;
}

/** Sets the root switch for the page's animations and answers whether they may run. */
export function applyMotion(conditions: MotionConditions, root: HTMLElement = document.documentElement): boolean {
  const allowed = motionAllowed(conditions);
  if (allowed) root.removeAttribute('data-motion');
  else root.setAttribute('data-motion', 'off');
  return allowed;
}

/**
 * Keeps the root switch in step with `minimized` and the document's visibility until
 * the returned function is called.
 */
export function followDocumentMotion(minimized: boolean, doc: Document = document): () => void {
  const update = () => void applyMotion({ minimized, hidden: doc.visibilityState === 'hidden' }, doc.documentElement);
  doc.addEventListener('visibilitychange', update);
  update();
  return () => doc.removeEventListener('visibilitychange', update);
}

/**
 * Marks every decoratively animated element below `root` with `data-unseen` while the
 * element that holds it is outside the window, so its animation stops there (the holder
 * is watched, not the element: a moving band would see itself leave and come back);
 * follows elements as they come, go and change class, and calls `onChange` after each
 * change. Returns the function that stops watching. Without IntersectionObserver
 * (tests) it does nothing.
 */
export function watchUnseenMotion(root: HTMLElement, onChange: () => void = () => {}): () => void {
  if (typeof IntersectionObserver === 'undefined' || typeof MutationObserver === 'undefined') return () => {};
  const held = new Map<Element, Set<Element>>();
  const unseen = new Set<Element>();
  const mark = (el: Element) => el.toggleAttribute('data-unseen', unseen.has(el.parentElement!));
  const visibility = new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (e.isIntersecting) unseen.delete(e.target);
      else unseen.add(e.target);
      for (const el of held.get(e.target) ?? []) mark(el);
    }
    onChange();
  });
  const scan = () => {
    const now = new Set<Element>();
    for (const el of root.querySelectorAll(DECORATIVE_SELECTOR)) if (el.parentElement) now.add(el);
    for (const [holder, elements] of held) {
      for (const el of elements) {
        if (now.has(el) && el.parentElement === holder) continue;
        el.removeAttribute('data-unseen');
        elements.delete(el);
      }
      if (elements.size > 0) continue;
      visibility.unobserve(holder);
      unseen.delete(holder);
      held.delete(holder);
    }
    for (const el of now) {
      const holder = el.parentElement!;
      let elements = held.get(holder);
      if (!elements) {
        elements = new Set();
        held.set(holder, elements);
        visibility.observe(holder);
      }
      if (!elements.has(el)) {
        elements.add(el);
        mark(el);
      }
    }
  };
  // One scan per batch of changes: a render that changes many classes costs one scan.
  let pending = false;
  const mutations = new MutationObserver(() => {
    if (pending) return;
    pending = true;
    queueMicrotask(() => {
      pending = false;
      scan();
      onChange();
    });
  });
  mutations.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'data-motion'] });
  scan();
  return () => {
    mutations.disconnect();
    visibility.disconnect();
    for (const elements of held.values()) for (const el of elements) el.removeAttribute('data-unseen');
    held.clear();
  };
}

/**
 * The beat: every BEAT_MS it moves each decorative animation of the page to the
 * timeline's present, so all of them change on the same frame; while there is none it
 * schedules nothing. `wake` starts it again (call it when the page may have gained one).
 */
export function startMotionBeat(doc: Document = document): { wake: () => void; stop: () => void } {
  const names = new Set(DECORATIVE_ANIMATIONS.map((c) => c.slice('animate-'.length)));
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const tick = () => {
    timer = undefined;
    if (stopped) return;
    const now = Number(doc.timeline?.currentTime ?? 0);
    let moved = 0;
    for (const a of doc.getAnimations()) {
      if (!(a instanceof CSSAnimation) || !names.has(a.animationName)) continue;
      if (a.playState !== 'paused') a.pause();
      a.currentTime = now;
      moved += 1;
    }
    if (moved > 0) timer = setTimeout(tick, BEAT_MS - (now % BEAT_MS));
  };
  return {
    wake: () => {
      if (timer === undefined && !stopped) timer = setTimeout(tick, 0);
    },
    stop: () => {
      stopped = true;
      clearTimeout(timer);
    },
  };
}

/** Watches `root` for decoration out of view and runs the beat; returns the function that stops both. */
export function startDecorativeMotion(root: HTMLElement = document.documentElement): () => void {
  if (typeof document.getAnimations !== 'function') return () => {};
  const beat = startMotionBeat(root.ownerDocument);
  const stopWatching = watchUnseenMotion(root, beat.wake);
  beat.wake();
  return () => {
    stopWatching();
    beat.stop();
  };
}
