// Rules for showing a model's Markdown. Raw HTML is never rendered (it stays text);
// only http and https addresses become links, and those open outside the app only
// when a person clicks them. Images are not loaded: their description stands in.

/** The address when it may be a link: an absolute http or https URL; null otherwise. */
export function safeLinkHref(url: string): string | null {
  const trimmed = url.trim();
  let parsed: URL;
  try {
    parsed = new URL(trimmed);
  } catch {
    return null;
  }
  return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? trimmed : null;
}

/**
 * The renderer's URL hook: link addresses pass only when safe; every other URL
 * attribute (image sources) is emptied.
 */
export function markdownUrl(url: string, key: string): string {
  return key === 'href' ? (safeLinkHref(url) ?? '') : '';
}

interface TextTree {
  type: string;
  value?: unknown;
  children?: readonly TextTree[];
}

/** The text of a rendered node, as the copy button takes it. */
export function nodeText(node: TextTree | undefined): string {
  if (!node) return '';
  if (node.type === 'text' && typeof node.value === 'string') return node.value;
  return (node.children ?? []).map(nodeText).join('');
}

/** The language a fenced block names ("language-ts" → "ts"), or null. */
export function codeLanguage(className: unknown): string | null {
  if (typeof className !== 'string') return null;
  const match = /(?:^|\s)language-(\S+)/.exec(className);
  return match ? match[1]! : null;
}
