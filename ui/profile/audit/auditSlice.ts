// The Audit & IT Controls section's state: the SIEM endpoint, its test post and the custom port blocklist.

import { loadBlockedPorts, readSiemUrl, writeBlockedPorts, writeSiemUrl } from '../../lib/auditSettings';
import { errorText } from '../../lib/errors';
import type { TelemetryEventRecord } from '../../lib/hostCommands';
import { siemTestEvent, withBlockedPort, withoutBlockedPort } from './auditRules';

export type SiemTestStatus = 'idle' | 'sending' | 'ok' | 'error';

export interface AuditHost {
  isDesktop(): boolean;
  postSiemEvent(url: string, event: TelemetryEventRecord): Promise<unknown>;
}

export interface AuditSlice {
  siemUrlText: string;
  siemTestStatus: SiemTestStatus;
  siemTestError: string | null;
  portText: string;
  blockedPorts: readonly number[];
  setSiemUrlText(text: string): void;
  setPortText(text: string): void;
  saveSiemUrl(): void;
  sendSiemTestEvent(): Promise<void>;
  addBlockedPort(): void;
  removeBlockedPort(port: number): void;
}

type Set = (partial: Partial<AuditSlice> | ((s: AuditSlice) => Partial<AuditSlice>)) => void;

export function createAuditSlice(
  set: Set,
  get: () => AuditSlice,
  host: AuditHost,
  now: () => Date = () => new Date(),
): AuditSlice {
  return {
    siemUrlText: readSiemUrl(),
    siemTestStatus: 'idle',
    siemTestError: null,
    portText: '',
    blockedPorts: loadBlockedPorts(),
    setSiemUrlText: (text) => set({ siemUrlText: text }),
    setPortText: (text) => set({ portText: text }),

    saveSiemUrl() {
      const url = get().siemUrlText.trim();
      writeSiemUrl(url);
      set({ siemUrlText: url });
    },

    async sendSiemTestEvent() {
      const url = get().siemUrlText.trim();
      if (!host.isDesktop() || url === '' || get().siemTestStatus === 'sending') return;
      set({ siemTestStatus: 'sending', siemTestError: null });
      try {
        await host.postSiemEvent(url, siemTestEvent(now()));
        set({ siemTestStatus: 'ok' });
      } catch (error) {
        set({ siemTestStatus: 'error', siemTestError: errorText(error) });
      }
    },

    addBlockedPort() {
      const next = withBlockedPort(get().blockedPorts, get().portText);
      if (next === null) return;
      writeBlockedPorts(next);
      set({ blockedPorts: next, portText: '' });
    },

    removeBlockedPort(port) {
      const next = withoutBlockedPort(get().blockedPorts, port);
      writeBlockedPorts(next);
      set({ blockedPorts: next });
    },
  };
}
