import { describe, expect, it } from 'vitest';
import { linesPath } from './texture';

describe('linesPath', () => {
  it.each([
    { lines: { axis: 'x', count: 1, step: 3, length: 10 }, d: 'M0 0h1v10h-1z' },
    { lines: { axis: 'x', count: 3, step: 3, length: 10 }, d: 'M0 0h1v10h-1zm3 0h1v10h-1zm3 0h1v10h-1z' },
    { lines: { axis: 'y', count: 2, step: 24, length: 50 }, d: 'M0 0v1h50v-1zm0 24v1h50v-1z' },
    { lines: { axis: 'x', count: 0, step: 3, length: 10 }, d: '' },
  ] as const)('$lines.count lines along $lines.axis', ({ lines, d }) => {
    expect(linesPath(lines)).toBe(d);
  });
});
