import { useLayoutEffect, useRef, useState } from 'react';
import { invoke, isDesktopHost } from '../lib/bridge';

// Minimal shell: the toolbar bar with open/minimize, quit and the resize grip. The full
// application shell replaces this.
export default function App() {
  const [minimized, setMinimized] = useState(true);
  const toolbar = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!isDesktopHost()) return;
    const height = toolbar.current?.getBoundingClientRect().height;
    invoke('set_toolbar_expanded', { expanded: !minimized, collapsedHeight: height }).catch(() => {});
  }, [minimized]);

  return (
    <div className="flex h-screen flex-col overflow-hidden rounded-lg bg-zinc-950/95 text-zinc-100">
      <div id="ab-toolbar" ref={toolbar} className="flex h-12 shrink-0 items-center gap-3 px-3 text-sm">
        <div data-drag-region className="flex-1 cursor-move select-none font-semibold tracking-widest">
          CORVELLA
        </div>
        <button type="button" className="rounded px-2 py-1 hover:bg-zinc-800" onClick={() => setMinimized((m) => !m)}>
          {minimized ? '▲ OPEN' : '▼ MINIMIZE'}
        </button>
        <button
          type="button"
          aria-label="Quit"
          className="rounded px-2 py-1 hover:bg-red-900"
          onClick={() => invoke('quit_app').catch(() => {})}
        >
          ✕
        </button>
        <div
          aria-label="Resize"
          className="h-full w-2 cursor-ew-resize"
          onMouseDown={() => invoke('start_resize').catch(() => {})}
        />
      </div>
      {!minimized && <main className="flex-1 p-4 text-zinc-400">Console</main>}
    </div>
  );
}
