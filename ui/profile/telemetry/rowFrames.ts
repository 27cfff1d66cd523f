// Which rows of the page the table lays out now. Laying out fifty new table rows at once
// blocks the page for well over 100 ms on a slow machine (style and layout of every
// cell); a few rows a task keep each task short, and the rows already on screen cost
// nothing to keep.

/** New rows laid out per task. */
export const ROWS_PER_FRAME = 10;

/**
 * A key for each row: its id, and for a later row with the same id (a log edited by
 * hand can repeat one), the id with its occurrence. A row keeps its key when another
 * row is removed, so the rows after it are not built again.
 */
export function rowKeys(ids: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return ids.map((id) => {
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    return n === 0 ? id : `${id}\u0000${n}`;
  });
}

/**
 * How many leading rows to show now: every row already on screen, and at most
 * `perFrame` rows that are not, in order (`perFrame`: new rows per task).
 */
export function rowsToShow(keys: readonly string[], onScreen: ReadonlySet<string>, perFrame: number): number {
  let added = 0;
  for (let i = 0; i < keys.length; i++) {
    if (onScreen.has(keys[i]!)) continue;
    if (added === perFrame) return i;
    added += 1;
  }
  return keys.length;
}

/** Whether exactly the first `shown` keys are on screen. */
export function settled(keys: readonly string[], shown: number, onScreen: ReadonlySet<string>): boolean {
  if (onScreen.size !== shown) return false;
  for (let i = 0; i < shown; i++) if (!onScreen.has(keys[i]!)) return false;
  return true;
}
