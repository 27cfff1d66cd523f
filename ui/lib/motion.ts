// Decorative motion (the sweep band, the meters' flicker, the pulsing dots) is the only
// thing that makes this always-on window paint while nothing changes, and in a web view
// without a GPU every animated frame is drawn on the CPU. So it runs only where it can be
// seen: not while the window is collapsed to the toolbar, not while the document is
// hidden, and not on an element scrolled out of view. A reduced-motion preference stops
// it in the style sheet (src/index.css).
//
// The switches are attributes the style sheet reads: `data-motion="off"` on the root
// element stops every animation of the page, `data-unseen` on an element stops its own.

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
 * follows elements as they come, go and change class. Returns the function that stops
 * watching. Without IntersectionObserver (tests) it does nothing.
 */
export function watchUnseenMotion(root: HTMLElement): () => void {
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
    });
  });
  mutations.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  scan();
  return () => {
    mutations.disconnect();
    visibility.disconnect();
    for (const elements of held.values()) for (const el of elements) el.removeAttribute('data-unseen');
    held.clear();
  };
}

/**
 * Keeps every stepped decorative animation on one beat: each starts at the document
 * timeline's zero, whenever it was created, so their steps fall on the same frames
 * and the window draws four times a second however many of them run. Returns the
 * function that stops.
 */
export function keepMotionInPhase(doc: Document = document): () => void {
  const names = new Set(DECORATIVE_ANIMATIONS.map((c) => c.slice('animate-'.length)));
  const align = (event: AnimationEvent) => {
    if (!names.has(event.animationName) || !(event.target instanceof Element)) return;
    for (const a of event.target.getAnimations()) {
      if (a instanceof CSSAnimation && names.has(a.animationName) && a.startTime !== 0) a.startTime = 0;
    }
  };
  doc.addEventListener('animationstart', align, true);
  return () => doc.removeEventListener('animationstart', align, true);
}
