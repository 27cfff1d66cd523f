// Decorative motion (the sweep band, the meters' flicker, the pulsing dots) is the only
// thing that makes this always-on window draw while nothing changes, and in a web view
// without a GPU every drawn frame costs a copy of the whole window, a large part of it
// the same however little changed. So decoration is not a CSS animation, which the
// engine would tick sixty times a second: one slow beat sets the look of every decorated
// element at once, a couple of frames a second, which reads as the same slow motion
// (index.css keeps the animation classes only as markers). And it moves only where it can
// be seen: not while the window is collapsed to the toolbar, not while the document is
// hidden, not on an element out of view, not at all under a reduced-motion preference.
//
// The switches are attributes: `data-motion="off"` on the root element (the style sheet
// also stops every other animation of the page with it), `data-unseen` on an element out
// of view. With nothing to move the beat schedules nothing until something changes.

/** Time between two frames of decoration. */
export const BEAT_MS = 500;

/** Periods of the decorations, in ms. */
export const SWEEP_MS = 4000;
export const PULSE_MS = 2000;
export const FLICKER_MS = 600;

/** Class names that mark decorated elements. */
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
        // No longer decorated (or moved): its last frame must not stay behind.
        if (el instanceof HTMLElement) rest(el);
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

export type Decoration = 'sweep' | 'flicker' | 'pulse';

/**
 * The look of a decoration at time `t` (ms on the page's clock): the band's offset from
 * the top of its holder (band `height` px tall, holder `travel` px), entering above and
 * leaving below in one pass; a pulse's opacity, 1 to 0.5 and back; a flicker's, 0.85 to 1
 * and back.
 */
export function decorationAt(kind: Decoration, t: number, travel = 0, height = 0): number {
  const phase = (period: number) => (((t % period) + period) % period) / period;
  switch (kind) {
    case 'sweep':
      return -height + phase(SWEEP_MS) * (travel + height);
    case 'pulse':
      return 0.75 + 0.25 * Math.cos(2 * Math.PI * phase(PULSE_MS));
    case 'flicker':
      return 0.925 - 0.075 * Math.cos(2 * Math.PI * phase(FLICKER_MS));
  }
}

const kindOf = (el: Element): Decoration | null => {
  for (const c of DECORATIVE_ANIMATIONS) if (el.classList.contains(c)) return c.slice('animate-'.length) as Decoration;
  return null;
};

/**
 * The look of `el` at time `t`, as the style property and value to set. Reads the
 * element's geometry, so every look of a beat is taken before any is set: a read after a
 * write would make the engine work out the page's style once more in the same beat.
 */
function lookOf(el: HTMLElement, t: number): [property: 'transform' | 'opacity', value: string] | null {
  const kind = kindOf(el);
  if (kind === null) return null;
  if (kind === 'sweep') {
    const y = decorationAt(kind, t, el.parentElement?.clientHeight ?? 0, el.offsetHeight);
    return ['transform', `translateY(${Math.round(y)}px)`];
  }
  return ['opacity', decorationAt(kind, t).toFixed(3)];
}

function rest(el: HTMLElement): void {
  el.style.removeProperty('transform');
  el.style.removeProperty('opacity');
}

/**
 * The beat: every BEAT_MS it sets the look of each decorated element in view, all on
 * the same frame; while motion is off or nothing is in view it schedules nothing.
 * `wake` starts it again (call it when the page may have changed).
 */
export function startMotionBeat(doc: Document = document): { wake: () => void; stop: () => void } {
  const reduced = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const tick = () => {
    timer = undefined;
    if (stopped) return;
    const decorated = doc.querySelectorAll<HTMLElement>(DECORATIVE_SELECTOR);
    if (reduced?.matches) {
      decorated.forEach(rest);
      return;
    }
    if (doc.documentElement.getAttribute('data-motion') === 'off') {
      decorated.forEach(rest);
      return;
    }
    const t = performance.now();
    const looks: [HTMLElement, ReturnType<typeof lookOf>][] = [];
    for (const el of decorated) if (!el.hasAttribute('data-unseen')) looks.push([el, lookOf(el, t)]);
    for (const [el, look] of looks) if (look) el.style.setProperty(look[0], look[1]);
    if (looks.length > 0) timer = setTimeout(tick, BEAT_MS - (t % BEAT_MS));
  };
  const wake = () => {
    if (timer === undefined && !stopped) timer = setTimeout(tick, 0);
  };
  reduced?.addEventListener('change', wake);
  return {
    wake,
    stop: () => {
      stopped = true;
      clearTimeout(timer);
      reduced?.removeEventListener('change', wake);
    },
  };
}

/** Watches `root` for decoration out of view and runs the beat; returns the function that stops both. */
export function startDecorativeMotion(root: HTMLElement = document.documentElement): () => void {
  const beat = startMotionBeat(root.ownerDocument);
  const stopWatching = watchUnseenMotion(root, beat.wake);
  beat.wake();
  return () => {
    stopWatching();
    beat.stop();
  };
}
