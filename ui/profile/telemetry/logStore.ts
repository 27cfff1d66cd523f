// The telemetry viewer's page state and operations. A store is made each time the page
// opens and holds only the page on display; every change of page, filter or category
// reads the log again through the host. Pages are read for display: the host cuts a
// field longer than an append accepts (only a log edited by hand holds one), so a
// field of megabytes never crosses to the page; the export reads such rows whole.

import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  clearTelemetry,
  deleteTelemetryEvent,
  isDesktopHost,
  readTelemetry,
  type TelemetryEventRecord,
  type TelemetryQuery,
  telemetryFilePath,
} from '../../lib/hostCommands';
import { type Category, csvDocument, csvFileName, PAGE_SIZE, pageCount } from './format';

export const BROWSER_ONLY = 'Telemetry lives on your disk — open the desktop app to read it.';

export interface LogState {
  rows: TelemetryEventRecord[];
  total: number;
  page: number;
  modelFilter: string;
  category: Category;
  loading: boolean;
  error: string | null;
  deletingId: string | null;
  confirmClear: boolean;
  clearing: boolean;
  logPath: string | null;
  /** The host cut a field of a row on display. */
  cut: boolean;
}

export interface LogOperations {
  /** Reads the log's path and the first page. */
  open(): Promise<void>;
  setCategory(category: Category): Promise<void>;
  setModelFilter(text: string): Promise<void>;
  previousPage(): Promise<void>;
  nextPage(): Promise<void>;
  deleteRow(id: string): Promise<void>;
  askClear(): void;
  cancelClear(): void;
  confirmClearAll(): Promise<void>;
  /** Offers the rows on display as a CSV download, with every field whole. */
  exportCsv(): Promise<void>;
}

export type LogStore = StoreApi<LogState & LogOperations>;

export interface LogStoreOptions {
  now?: () => number;
  /** Hands a finished file to the user; the page passes the web view's download. */
  saveFile?: (text: string, fileName: string, type: string) => void;
}

export function initialLogState(): LogState {
  return {
    rows: [],
    total: 0,
    page: 0,
    modelFilter: '',
    category: 'all',
    loading: true,
    error: null,
    deletingId: null,
    confirmClear: false,
    clearing: false,
    logPath: null,
    cut: false,
  };
}

/** The host's rejection as text; the host rejects with plain strings. */
function message(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The read of the page on display; `whole` asks for its fields uncut. */
export function pageQuery(
  state: Pick<LogState, 'page' | 'modelFilter' | 'category'>,
  { whole = false }: { whole?: boolean } = {},
): TelemetryQuery {
  const query: TelemetryQuery = { offset: state.page * PAGE_SIZE, limit: PAGE_SIZE };
  if (state.modelFilter !== '') query.modelFilter = state.modelFilter;
  if (state.category !== 'all') query.category = state.category;
  if (!whole) query.forDisplay = true;
  return query;
}

/**
 * The rows on display with their fields whole: each row is taken from `whole` (the same
 * page read again uncut) by its id, the n-th row of an id from the n-th of that id. A
 * row the log no longer holds stays as shown.
 */
export function wholeRows(
  shown: readonly TelemetryEventRecord[],
  whole: readonly TelemetryEventRecord[],
): TelemetryEventRecord[] {
  const byId = new Map<string, TelemetryEventRecord[]>();
  for (const row of whole) {
    const same = byId.get(row.id);
    if (same) same.push(row);
    else byId.set(row.id, [row]);
  }
  return shown.map((row) => byId.get(row.id)?.shift() ?? row);
}

export function createLogStore(options: LogStoreOptions = {}): LogStore {
  const now = options.now ?? Date.now;
  const saveFile = options.saveFile ?? (() => {});
  // Each keystroke starts a read; only the latest one may set the page, whatever order
  // the answers come back in.
  let readGeneration = 0;

  return createStore<LogState & LogOperations>()((set, get) => {
    async function read(): Promise<void> {
      const generation = ++readGeneration;
      set({ loading: true, error: null });
      if (!isDesktopHost()) {
        set({ rows: [], total: 0, error: BROWSER_ONLY, loading: false });
        return;
      }
      try {
        const result = await readTelemetry(pageQuery(get()));
        if (generation !== readGeneration) return;
        set({
          rows: Array.isArray(result?.rows) ? result.rows : [],
          total: Number(result?.total) || 0,
          cut: result?.cut === true,
          loading: false,
        });
      } catch (error) {
        if (generation !== readGeneration) return;
        set({ error: message(error), loading: false });
      }
    }

    return {
      ...initialLogState(),

      async open() {
        if (isDesktopHost()) {
          telemetryFilePath()
            .then((path) => set({ logPath: typeof path === 'string' ? path : null }))
            .catch(() => {});
        }
        await read();
      },

      setCategory(category) {
        set({ category, page: 0 });
        return read();
      },

      setModelFilter(text) {
        set({ modelFilter: text, page: 0 });
        return read();
      },

      async previousPage() {
        if (get().page === 0) return;
        set((s) => ({ page: s.page - 1 }));
        await read();
      },

      async nextPage() {
        const { page, total } = get();
        if (page + 1 >= pageCount(total)) return;
        set({ page: page + 1 });
        await read();
      },

      async deleteRow(id) {
        set({ deletingId: id });
        try {
          await deleteTelemetryEvent(id);
          set((s) => ({ rows: s.rows.filter((r) => r.id !== id), total: Math.max(0, s.total - 1) }));
        } catch (error) {
          set({ error: message(error) });
        } finally {
          set({ deletingId: null });
        }
      },

      askClear() {
        if (get().total > 0) set({ confirmClear: true });
      },

      cancelClear() {
        set({ confirmClear: false });
      },

      async confirmClearAll() {
        if (get().clearing) return;
        set({ clearing: true });
        try {
          await clearTelemetry();
          // A read still under way saw the log before it was cleared, and an earlier
          // error no longer describes it: the page shows the empty log.
          readGeneration += 1;
          set({ rows: [], total: 0, page: 0, loading: false, error: null, cut: false });
        } catch (error) {
          set({ error: message(error) });
        } finally {
          set({ clearing: false, confirmClear: false });
        }
      },

      async exportCsv() {
        const { rows, cut } = get();
        if (rows.length === 0) return;
        let exported = rows;
        if (cut) {
          try {
            const result = await readTelemetry(pageQuery(get(), { whole: true }));
            exported = wholeRows(rows, Array.isArray(result?.rows) ? result.rows : []);
          } catch (error) {
            // A cut value in the file would be a false record: no file then.
            set({ error: message(error) });
            return;
          }
        }
        saveFile(csvDocument(exported), csvFileName(now()), 'text/csv');
      },
    };
  });
}
