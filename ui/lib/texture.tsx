// The page's fine textures, the copper's brushed stripes and the face's teal grid, as
// thin filled rectangles behind the content. The web view rasterizes in software, where
// a repeating gradient or a tiled image costs a shaded pixel over its whole area: the two
// took about 0.3 s of every full repaint (start-up, each expand from the toolbar). Filled
// rectangles touch only the lines' own pixels, and draw the same pixels.

/** One set of parallel lines, 1 px thick, `step` px apart from 0, each `length` px long. */
export interface LineSet {
  axis: 'x' | 'y';
  count: number;
  step: number;
  length: number;
}

/** SVG path data of `lines`: a closed 1 px rectangle per line, lines along `axis` = 'x' vertical. */
export function linesPath({ axis, count, step, length }: LineSet): string {
  const line = axis === 'x' ? `h1v${length}h-1z` : `v1h${length}v-1z`;
  const move = axis === 'x' ? `m${step} 0` : `m0 ${step}`;
  return count <= 0 ? '' : `M0 0${line}` + `${move}${line}`.repeat(count - 1);
}

const layer = (fill: string, opacity: number, lines: LineSet) => ({ fill, opacity, d: linesPath(lines) });

// Long and many enough for a window up to 3840 px wide: the holder clips them.
const TEXTURES = {
  // 1 px of white at 2.5 % every 3 px, across the copper.
  stripes: [layer('#fff', 0.025, { axis: 'x', count: 1280, step: 3, length: 100000 })],
  // 1 px of teal at 6 % every 24 px, both ways, where they cross drawn twice.
  grid: [
    layer('rgb(45,212,191)', 0.06, { axis: 'x', count: 86, step: 24, length: 4096 }),
    layer('rgb(45,212,191)', 0.06, { axis: 'y', count: 171, step: 24, length: 2048 }),
  ],
};

/**
 * A texture behind its holder's content, from the holder's padding edge. The holder
 * must be positioned and its own stacking context (`relative isolate`).
 */
export function Texture({ kind }: { kind: keyof typeof TEXTURES }) {
  return (
    <svg
      aria-hidden
      data-texture={kind}
      shapeRendering="crispEdges"
      className="pointer-events-none absolute inset-0 -z-10 h-full w-full"
    >
      {TEXTURES[kind].map((l, i) => (
        <path key={i} fill={l.fill} fillOpacity={l.opacity} d={l.d} />
      ))}
    </svg>
  );
}
