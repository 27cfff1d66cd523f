// The Environment Detection section: the sweep for runtimes and .env files, and the
// manual connect. Found runtimes go to the console; found keys and balances only fill drafts.

import { errorText } from '../../lib/errors';
import type { ProbeResult } from '../../lib/hostCommands';
import type { TokenDraft } from '../tokens/tokenRules';
import {
  browserModels,
  browserProbeTargets,
  busLine,
  displayPath,
  firstDefinitions,
  type FoundRuntimes,
  importEnv,
  LOCAL_NOTE,
  manualPort,
  okLine,
} from './scanRules';

export type ManualRuntime = 'ollama' | 'lmstudio' | 'vllm';

export interface EnvironmentHost {
  isDesktop(): boolean;
  scanLocalPorts(): Promise<ProbeResult[]>;
  probeLocalPort(port: number, id: string): Promise<ProbeResult>;
  findEnvFiles(): Promise<string[]>;
  readEnvFile(path: string): Promise<Record<string, string>>;
  fetch: typeof fetch;
}

export interface EnvironmentLinks {
  onLocalDetected(found: FoundRuntimes): void;
  hasLocalChannel(): boolean;
}

export interface EnvironmentSlice {
  scanLog: readonly string[];
  detectedRuntimes: Readonly<FoundRuntimes>;
  scanning: boolean;
  manualRuntime: ManualRuntime;
  manualPortText: string;
  connecting: boolean;
  manualError: string | null;
  setManualRuntime(id: ManualRuntime): void;
  setManualPortText(text: string): void;
  runEnvironmentScan(): Promise<void>;
  connectPortManually(): Promise<void>;
}

interface Shared {
  keyDrafts: Readonly<Record<string, string>>;
  tokenDrafts: Readonly<Record<string, TokenDraft>>;
}

type State = EnvironmentSlice & Shared;
type Set = (partial: Partial<State> | ((s: State) => Partial<State>)) => void;

const LOCAL_ROWS = new Set(['ollama', 'lmstudio']);

const models = (r: ProbeResult): string[] => (Array.isArray(r.models) ? r.models.filter((m) => typeof m === 'string') : []);

export function createEnvironmentSlice(
  set: Set,
  get: () => State,
  host: EnvironmentHost,
  links: EnvironmentLinks,
): EnvironmentSlice {
  const log = (line: string) => set((s) => ({ scanLog: [...s.scanLog, line] }));

  async function nativeSweep(found: FoundRuntimes) {
    log('[MODE] Desktop — native port scanner on localhost');
    try {
      for (const r of await host.scanLocalPorts()) {
        if (r.online) {
          const names = models(r);
          found[r.id] = { port: r.port, models: names };
          log(okLine(r.label, r.port, names));
        } else {
          log(`[MISS] No response from :${r.port} (${r.label})`);
        }
      }
    } catch (error) {
      log(`[ERROR] Native scan failed: ${errorText(error)}`);
    }
    log('[ENV] Searching your project folders for .env files…');
    try {
      await importEnvFiles();
    } catch (error) {
      log(`[ENV] Env search failed: ${errorText(error)}`);
    }
  }

  async function importEnvFiles() {
    const paths = await host.findEnvFiles();
    if (paths.length === 0) {
      log('[ENV] No .env files found under your home folder.');
      return;
    }
    log(`[ENV] Found ${paths.length} .env file(s)`);
    const files: { display: string; vars: Record<string, string> }[] = [];
    for (const path of paths) {
      let vars: Record<string, string>;
      try {
        vars = await host.readEnvFile(path);
      } catch {
        log(`[ENV] Skipped unreadable file: ${path}`);
        continue;
      }
      const display = displayPath(path);
      files.push({ display, vars });
      log(`[ENV] ${display} — ${Object.keys(vars).length} variable(s)`);
    }
    const { keyDrafts, tokenDrafts } = get();
    const imported = importEnv(firstDefinitions(files), keyDrafts, tokenDrafts);
    imported.lines.forEach(log);
    if (imported.keys > 0) set({ keyDrafts: imported.keyDrafts });
    if (imported.balances > 0) set({ tokenDrafts: imported.tokenDrafts });
    log(
      imported.keys === 0 && imported.balances === 0
        ? '[ENV] Found .env files, but no recognised API keys in them.'
        : `[ENV] Imported ${imported.keys} API key(s) and ${imported.balances} token balance(s) — review and save below`,
    );
  }

  async function browserSweep(found: FoundRuntimes) {
    log('[MODE] Browser — using fetch-based localhost probing');
    for (const target of browserProbeTargets) {
      log(`[PROBE] Pinging :${target.port} (${target.label})…`);
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), 3000);
      try {
        const response = await host.fetch(target.url, { mode: 'cors', signal: abort.signal });
        if (response.ok) {
          let names: string[] | undefined;
          try {
            names = browserModels(target.id, await response.json());
          } catch {
            names = undefined;
          }
          found[target.id] = { port: target.port, models: names };
          log(okLine(target.label, target.port, names));
        } else {
          log(`[SKIP] ${target.label} responded ${response.status} on :${target.port}`);
        }
      } catch {
        log(`[MISS] No response from :${target.port} (${target.label})`);
      } finally {
        clearTimeout(timer);
      }
    }
  }

  return {
    scanLog: [],
    detectedRuntimes: {},
    scanning: false,
    manualRuntime: 'ollama',
    manualPortText: '11434',
    connecting: false,
    manualError: null,
    setManualRuntime: (id) => set({ manualRuntime: id }),
    setManualPortText: (text) => set({ manualPortText: text }),

    async runEnvironmentScan() {
      if (get().scanning) return;
      set({ scanning: true, detectedRuntimes: {}, scanLog: [] });
      log('[INIT] Scanning for local model servers…');
      const found: FoundRuntimes = {};
      try {
        if (host.isDesktop()) await nativeSweep(found);
        else await browserSweep(found);
        const count = Object.keys(found).length;
        if (count === 0) {
          log('[DONE] No local model servers found. You can still add cloud API keys manually below.');
        } else {
          log(`[DONE] ${count} local server(s) detected. Endpoints auto-populated.`);
          const endpoints = Object.fromEntries(
            Object.entries(found)
              .filter(([id]) => LOCAL_ROWS.has(id))
              .map(([id, r]) => [id, `http://localhost:${r.port}`]),
          );
          set((s) => ({ keyDrafts: { ...s.keyDrafts, ...endpoints } }));
          const bus = busLine(found);
          if (bus !== null) {
            log(bus);
            log(links.hasLocalChannel() ? '[BUS] channel(s) armed' : LOCAL_NOTE);
          }
        }
      } finally {
        links.onLocalDetected(found);
        set({ detectedRuntimes: found, scanning: false });
      }
    },

    async connectPortManually() {
      const { manualPortText, manualRuntime } = get();
      const port = manualPort(manualPortText);
      if (port === null) return;
      set({ connecting: true, manualError: null });
      try {
        const r = await host.probeLocalPort(port, manualRuntime);
        const names = models(r);
        links.onLocalDetected({ [r.id]: { port: r.port, models: names } });
        const lines = [`[MANUAL] Connected to ${r.label} on :${r.port}`, `[OK] ${names.length} model(s): ${names.join(', ')}`];
        if (names.length > 0) lines.push(`[BUS] ${r.id} → ${names[0]} — channel armed`);
        set((s) => ({ detectedRuntimes: { ...s.detectedRuntimes, [r.id]: { port: r.port, models: names } }, scanLog: lines }));
      } catch (error) {
        set({ manualError: errorText(error) });
      } finally {
        set({ connecting: false });
      }
    },
  };
}
