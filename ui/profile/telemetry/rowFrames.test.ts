import { describe, expect, it } from 'vitest';
import { rowKeys, rowsToShow, settled } from './rowFrames';

describe('row keys', () => {
  it.each([
    { ids: [], keys: [] },
    { ids: ['a', 'b'], keys: ['a', 'b'] },
    // An id used again keeps each row apart, also when the id looks like a key with a suffix.
    { ids: ['a', 'b', 'a', 'a'], keys: ['a', 'b', 'a\u00001', 'a\u00002'] },
    { ids: ['a-1', 'a', 'a'], keys: ['a-1', 'a', 'a\u00001'] },
  ])('$ids', ({ ids, keys }) => {
    expect(rowKeys(ids)).toEqual(keys);
    expect(new Set(rowKeys(ids)).size).toBe(ids.length);
  });

  it('keeps the keys of the other rows when one is removed', () => {
    const before = rowKeys(['a', 'b', 'c', 'd']);
    const after = rowKeys(['a', 'c', 'd']);
    expect(after).toEqual([before[0], before[2], before[3]]);
  });
});

describe('rows to show', () => {
  const keys = Array.from({ length: 50 }, (_, i) => `k${i}`);
  const on = (...ranges: [number, number][]) => new Set(ranges.flatMap(([a, b]) => keys.slice(a, b)));
  it.each([
    { what: 'a fresh page: the first rows only', onScreen: on(), perFrame: 10, shown: 10 },
    { what: 'the next frame: ten more', onScreen: on([0, 10]), perFrame: 10, shown: 20 },
    { what: 'the last frame', onScreen: on([0, 40]), perFrame: 10, shown: 50 },
    { what: 'all on screen', onScreen: on([0, 50]), perFrame: 10, shown: 50 },
    { what: 'rows on screen further down cost nothing', onScreen: on([0, 10], [20, 50]), perFrame: 10, shown: 50 },
    { what: 'exactly one new row allowed', onScreen: on([1, 50]), perFrame: 1, shown: 50 },
    { what: 'three new rows between kept ones, three allowed', onScreen: on([0, 5], [8, 50]), perFrame: 3, shown: 50 },
    { what: 'three new rows between kept ones, two allowed', onScreen: on([0, 5], [8, 50]), perFrame: 2, shown: 7 },
    { what: 'keys of another page do not count', onScreen: new Set(['x', 'y']), perFrame: 10, shown: 10 },
  ])('$what', ({ onScreen, perFrame, shown }) => {
    expect(rowsToShow(keys, onScreen, perFrame)).toBe(shown);
  });

  it('a shorter page than one frame shows whole', () => {
    expect(rowsToShow(['a', 'b', 'c'], new Set(), 10)).toBe(3);
    expect(rowsToShow([], new Set(), 10)).toBe(0);
  });
});

describe('settled', () => {
  it.each([
    { onScreen: ['a', 'b'], shown: 2, settled: true },
    { onScreen: ['a'], shown: 2, settled: false },
    { onScreen: ['a', 'b', 'c'], shown: 2, settled: false }, // a removed row is still recorded
    { onScreen: ['a', 'c'], shown: 2, settled: false },
    { onScreen: [], shown: 0, settled: true },
  ])('$onScreen with $shown shown', ({ onScreen, shown, settled: expected }) => {
    expect(settled(['a', 'b', 'c'], shown, new Set(onScreen))).toBe(expected);
  });
});
