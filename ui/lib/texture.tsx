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

interface Layer {
  fill: string;
  opacity: number;
  lines: LineSet;
}

// Wide and tall enough for any window: the holder clips them.
const TEXTURES: Record<'stripes' | 'grid', Layer[]> = {
  // 1 px of white at 2.5 % every 3 px, across the copper.
  stripes: [{ fill: '#fff', opacity: 0.025, lines: { axis: 'x', count: 1280, step: 3, length: 100000 } }],
  // 1 px of teal at 6 % every 24 px, both ways, where they cross drawn twice.
  grid: [
    { fill: 'rgb(45,212,191)', opacity: 0.06, lines: { axis: 'x', count: 86, step: 24, length: 4096 } },
    { fill: 'rgb(45,212,191)', opacity: 0.06, lines: { axis: 'y', count: 171, step: 24, length: 2048 } },
  ],
};

const PATHS = Object.fromEntries(
  Object.entries(TEXTURES).map(([kind, layers]) => [kind, layers.map((l) => ({ ...l, d: linesPath(l.lines) }))]),
) as Record<keyof typeof TEXTURES, (Layer & { d: string })[]>;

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
      {PATHS[kind].map((layer, i) => (
        <path key={i} fill={layer.fill} fillOpacity={layer.opacity} d={layer.d} />
      ))}
    </svg>
  );
}
