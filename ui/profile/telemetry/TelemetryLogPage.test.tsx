import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred, type FakeHost, installFakeHost } from '../../console/testing/fakeHost';
import type { TelemetryEventRecord } from '../../lib/hostCommands';
import { notConfiguredAccountService } from '../account/accountService';
import { AppShell } from '../../app/AppShell';
import { createLogStore, type LogStore, wholeRows } from './logStore';
import { TelemetryLogPage } from './TelemetryLogPage';

// The table shows local time; this file runs in a zone of its own.
process.env.TZ = 'Asia/Tokyo';

const MODELS = ['grok', 'claude', 'dream'];
const TYPES = ['token_tick', 'token_tick', 'injection_blocked', 'token_tick', 'port_blocked'];

/** Event n of a log: models and types in turn, oldest first. */
function event(n: number, patch: Partial<TelemetryEventRecord> = {}): TelemetryEventRecord {
  return {
    id: `evt_${n}`,
    created_at: new Date(Date.UTC(2026, 0, 5, 5, 3, 9) + n * 1000).toISOString(),
    session_id: `7c9e6679-7425-40de-944b-e07fc1f9${String(n).padStart(4, '0')}`,
    model: MODELS[n % 3]!,
    event_type: TYPES[n % 5]!,
    tokens_consumed: 100,
    cost_usd: 0.001,
    rft_level: 3,
    wandb_mode: 'LOCAL',
    ...patch,
  };
}

/** An in-test log answering the viewer's commands the way the host pages through its file. */
function fakeLog(events: TelemetryEventRecord[]) {
  const log = { events };
  const handlers = {
    telemetry_file_path: () => '/home/user/.local/share/com.corvella.mini/telemetry.jsonl',
    read_telemetry: (args: Record<string, unknown>) => {
      const filter = typeof args.modelFilter === 'string' ? args.modelFilter.toLowerCase() : '';
      const kept = [...log.events].reverse().filter((e) => {
        if (!e.model.toLowerCase().includes(filter)) return false;
        if (args.category === 'tokens') return e.event_type === 'token_tick';
        if (args.category === 'threats') return e.event_type === 'injection_blocked' || e.event_type === 'port_blocked';
        if (args.category === 'signatures') return e.event_type === 'agent_signature';
        return true;
      });
      const offset = Number(args.offset);
      return { rows: kept.slice(offset, offset + Number(args.limit)), total: kept.length };
    },
    delete_telemetry_event: (args: Record<string, unknown>) => {
      log.events = log.events.filter((e) => e.id !== args.id);
      return null;
    },
    clear_telemetry: () => {
      log.events = [];
      return null;
    },
  };
  return { log, handlers };
}

let host: FakeHost;
let log: { events: TelemetryEventRecord[] };
let saved: { text: string; fileName: string; type: string }[];

function useLog(events: TelemetryEventRecord[]) {
  const fake = fakeLog(events);
  log = fake.log;
  host = installFakeHost(fake.handlers);
}

beforeEach(() => {
  saved = [];
  useLog(Array.from({ length: 120 }, (_, i) => event(i)));
});

afterEach(() => {
  cleanup();
  host.uninstall();
});

/** Lets the page's reads answer and its rows reach the table (they join a few at a time). */
async function flush() {
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  for (let i = 0; i < 20 && document.body.textContent?.includes('Loading…'); i++)
    await act(async () => new Promise((r) => requestAnimationFrame(() => r(undefined))));
}
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const isDisabled = (name: string | RegExp) => (button(name) as HTMLButtonElement).disabled;
const card = (label: string) => screen.getByTestId(`card-${label}`).textContent;
const bodyRows = () => within(screen.getAllByRole('rowgroup')[1]!).getAllByRole('row');
const cells = (row: HTMLElement) =>
  within(row)
    .getAllByRole('cell')
    .map((c) => c.textContent);
const reads = () => host.argsOf('read_telemetry');

async function openPage(store?: LogStore) {
  const page =
    store ??
    createLogStore({ now: () => 1767621789123, saveFile: (text, fileName, type) => saved.push({ text, fileName, type }) });
  render(<TelemetryLogPage store={page} />);
  await flush();
  return page;
}

describe('telemetry log page', () => {
  it('opens on the newest fifty with totals, path and formats', async () => {
    await openPage();
    expect(screen.getByRole('heading', { name: 'Telemetry Log' })).toBeTruthy();
    expect(screen.getByText('120 records — live token & cost trace per model')).toBeTruthy();
    expect(screen.getByText('Stored only on this computer —')).toBeTruthy();
    expect(screen.getByTestId('log-path').textContent).toBe('/home/user/.local/share/com.corvella.mini/telemetry.jsonl');
    expect(reads()).toEqual([{ offset: 0, limit: 50, forDisplay: true }]);
    expect(bodyRows()).toHaveLength(50);
    // Newest first: event 119, a claude port block 119 s after 05:03:09 UTC, shown in Tokyo time.
    expect(cells(bodyRows()[0]!).slice(0, 8)).toEqual([
      'Jan 05 14:05:08',
      '…c1f90119',
      'Dream',
      'port_blocked',
      '100',
      '$0.00100000',
      '3',
      'LOCAL',
    ]);
    expect(card('Total Records')).toBe('120');
    expect(card('Page Tokens')).toBe('5,000');
    expect(card('Page Cost')).toBe('0.050000');
    expect(card('Page')).toBe('1 / 3');
    expect(screen.getByTestId('range').textContent).toBe('1–50 of 120');
    expect(isDisabled(/Prev/)).toBe(true);
    expect(button('ALL').getAttribute('aria-pressed')).toBe('true');
  });

  it('pages forward and back; the third page lists 20 rows', async () => {
    await openPage();
    fireEvent.click(button(/Next/));
    await flush();
    fireEvent.click(button(/Next/));
    await flush();
    expect(reads().map((a) => a.offset)).toEqual([0, 50, 100]);
    expect(bodyRows()).toHaveLength(20);
    expect(screen.getByTestId('range').textContent).toBe('101–120 of 120');
    expect(card('Page')).toBe('3 / 3');
    expect(isDisabled(/Next/)).toBe(true);
    fireEvent.click(button(/Prev/));
    await flush();
    expect(card('Page')).toBe('2 / 3');
  });

  it('reads again on every keystroke of the filter and goes back to the first page', async () => {
    await openPage();
    fireEvent.click(button(/Next/));
    await flush();
    const box = screen.getByPlaceholderText('Filter by model…');
    fireEvent.change(box, { target: { value: 'c' } });
    fireEvent.change(box, { target: { value: 'cL' } });
    await flush();
    expect(reads().slice(-2)).toEqual([
      { offset: 0, limit: 50, modelFilter: 'c', forDisplay: true },
      { offset: 0, limit: 50, modelFilter: 'cL', forDisplay: true },
    ]);
    expect(card('Page')).toBe('1 / 1');
    expect(card('Total Records')).toBe('40');
    expect(new Set(bodyRows().map((r) => cells(r)[2]))).toEqual(new Set(['Claude']));
    expect(screen.queryByTestId('range')).toBeNull();
    fireEvent.change(box, { target: { value: '' } });
    await flush();
    expect(reads().at(-1)).toEqual({ offset: 0, limit: 50, forDisplay: true });
  });

  it('filters by category: THREATS counts the threats on the page, SIGS on a log without signatures is empty', async () => {
    await openPage();
    fireEvent.click(button('THREATS'));
    await flush();
    expect(reads().at(-1)).toEqual({ offset: 0, limit: 50, category: 'threats', forDisplay: true });
    expect(button('THREATS').className).toMatch(/bg-rose-500/);
    expect(card('Threats on Page')).toBe('48');
    expect(new Set(bodyRows().map((r) => cells(r)[3]))).toEqual(new Set(['injection_blocked', 'port_blocked']));
    fireEvent.click(button('SIGS'));
    await flush();
    expect(button('SIGS').className).toMatch(/bg-emerald-500/);
    expect(screen.getByText('No telemetry records yet.')).toBeTruthy();
    expect(screen.getByText('Set W&B mode to LOC or LIVE on the dashboard to start logging.')).toBeTruthy();
    expect(isDisabled(/CSV/)).toBe(true);
    expect(card('Page')).toBe('1 / 1');
  });

  it('deletes one row without reading again; a failed delete shows the error until the next read', async () => {
    await openPage();
    const pending = deferred<null>();
    host.on('delete_telemetry_event', () => pending.promise);
    fireEvent.click(within(bodyRows()[0]!).getByRole('button', { name: 'Delete row' }));
    expect((within(bodyRows()[0]!).getByRole('button', { name: 'Delete row' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => pending.resolve(null));
    expect(host.argsOf('delete_telemetry_event')).toEqual([{ id: 'evt_119' }]);
    expect(bodyRows()).toHaveLength(49);
    expect(card('Total Records')).toBe('119');
    expect(reads()).toHaveLength(1);

    host.on('delete_telemetry_event', () => {
      throw 'Could not write log: Permission denied (os error 13)';
    });
    fireEvent.click(within(bodyRows()[0]!).getByRole('button', { name: 'Delete row' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Could not write log: Permission denied (os error 13)');
    expect(card('Total Records')).toBe('119');
    fireEvent.click(button(/Next/));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(bodyRows()).toHaveLength(50);
  });

  it('clears the log after the confirmation; CANCEL and a failed clear close it', async () => {
    await openPage();
    fireEvent.click(button(/Next/));
    await flush();
    fireEvent.click(button(/CLEAR ALL/));
    expect(screen.getByText('Delete all 120 records?')).toBeTruthy();
    fireEvent.click(button('CANCEL'));
    expect(screen.queryByText('Delete all 120 records?')).toBeNull();

    host.on('clear_telemetry', () => {
      throw 'Could not clear log: Permission denied (os error 13)';
    });
    fireEvent.click(button(/CLEAR ALL/));
    fireEvent.click(button(/YES, DELETE/));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Could not clear log: Permission denied (os error 13)');
    expect(screen.queryByText(/Delete all/)).toBeNull();
    expect(card('Total Records')).toBe('120');

    const pending = deferred<null>();
    host.on('clear_telemetry', () => pending.promise);
    fireEvent.click(button(/CLEAR ALL/));
    fireEvent.click(button(/YES, DELETE/));
    expect(isDisabled(/YES, DELETE/)).toBe(true);
    await act(async () => pending.resolve(null));
    expect(card('Total Records')).toBe('0');
    expect(card('Page')).toBe('1 / 1');
    expect(screen.getByText('No telemetry records yet.')).toBeTruthy();
    expect(isDisabled(/CLEAR ALL/)).toBe(true);
    expect(isDisabled(/CSV/)).toBe(true);
  });

  it('exports the rows on display as CSV', async () => {
    useLog([
      event(0, { model: 'lmstudio', tokens_consumed: 1234567, cost_usd: 0.5, created_at: '2026-01-05T14:03:09.123Z' }),
      event(1, { model: '=evil', session_id: 'x', event_type: 'a,b', created_at: 'not a date' }),
    ]);
    await openPage();
    const first = cells(bodyRows()[1]!);
    expect(first.slice(0, 6)).toEqual(['Jan 05 23:03:09', '…c1f90000', 'LM Studio', 'token_tick', '1,234,567', '$0.50000000']);
    expect(cells(bodyRows()[0]!).slice(0, 4)).toEqual(['not a date', '…x', '=evil', 'a,b']);
    fireEvent.click(button(/CSV/));
    expect(saved).toEqual([
      {
        fileName: 'telemetry-1767621789123.csv',
        type: 'text/csv',
        text: [
          'Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode',
          `not a date,x,'=evil,"a,b",100,0.00100000,3,LOCAL`,
          '2026-01-05T14:03:09.123Z,c1f90000,LM Studio,token_tick,1234567,0.50000000,3,LOCAL',
        ].join('\n'),
      },
    ]);
    // Nothing on display was cut: the rows go out as they are, with no second read.
    expect(reads()).toHaveLength(1);
  });

  it('exports a page with cut fields from the same page read whole; without such a read no file', async () => {
    const huge = 'm'.repeat(100_000);
    const whole = [event(1, { model: huge, event_type: 'e'.repeat(3000) }), event(0)];
    const cutRow = { ...whole[0]!, model: `${'m'.repeat(1024)}…`, event_type: `${'e'.repeat(1024)}…` };
    host.on('read_telemetry', (args) =>
      args.forDisplay ? { rows: [cutRow, whole[1]], total: 2, cut: true } : { rows: whole, total: 2 },
    );
    await openPage();
    expect(cells(bodyRows()[0]!)[2]).toBe(`${'m'.repeat(200)}…`);
    fireEvent.click(button(/CSV/));
    await flush();
    expect(reads()).toEqual([
      { offset: 0, limit: 50, forDisplay: true },
      { offset: 0, limit: 50 },
    ]);
    expect(saved).toHaveLength(1);
    const lines = saved[0]!.text.split('\n');
    expect(lines[1]!.split(',').slice(2, 4)).toEqual([huge, 'e'.repeat(3000)]);
    expect(lines[2]).toBe('2026-01-05T05:03:09.000Z,c1f90000,Grok,token_tick,100,0.00100000,3,LOCAL');

    // The log can no longer be read: the error in place of the rows, and no file with cut values.
    host.on('read_telemetry', (args) => {
      if (args.forDisplay) return { rows: [cutRow], total: 1, cut: true };
      throw 'Could not read log: Permission denied (os error 13)';
    });
    fireEvent.click(button('TOKENS'));
    await flush();
    fireEvent.click(button(/CSV/));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Could not read log: Permission denied (os error 13)');
    expect(saved).toHaveLength(1);
  });

  it('lays out a page a few rows at a time, and keeps the rows on screen when one is deleted', async () => {
    // Each slice lands in a task of its own; how many tasks pass before the test looks
    // depends on the machine's speed, so every state the body goes through is recorded.
    const states: { rows: number; loading: boolean }[] = [];
    const watcher = new MutationObserver(() => {
      const body = screen.queryAllByRole('rowgroup')[1];
      if (!body) return;
      const rows = within(body).queryAllByRole('row');
      states.push({ rows: rows.length, loading: rows.at(-1)?.textContent?.includes('Loading…') ?? false });
    });
    watcher.observe(document.body, { childList: true, subtree: true });
    render(<TelemetryLogPage store={createLogStore()} />);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    await flush();
    watcher.disconnect();
    expect(bodyRows()).toHaveLength(50);
    // The first rows, and "Loading…" until the others are in: never more than one slice
    // of new rows at a time.
    // (A lone "Loading…" row is the body before the read has answered.)
    const growing = states.filter((state) => state.loading && state.rows > 1);
    expect(growing[0]).toEqual({ rows: 11, loading: true });
    for (const [i, state] of growing.entries()) expect(state.rows - (i === 0 ? 1 : growing[i - 1]!.rows)).toBeLessThanOrEqual(10);
    expect(screen.queryByText('Loading…')).toBeNull();

    const sixth = bodyRows()[5]!;
    await act(async () => {
      fireEvent.click(within(bodyRows()[0]!).getByRole('button', { name: 'Delete row' }));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(bodyRows()).toHaveLength(49);
    expect(bodyRows()[4]).toBe(sixth);
    expect(screen.queryByText('Loading…')).toBeNull();
  });

  it('shows host errors in place of the rows, and hides the path line when the host cannot name it', async () => {
    host.on('telemetry_file_path', () => {
      throw 'No app data directory: no home';
    });
    host.on('read_telemetry', () => {
      throw 'Could not read log: stream did not contain valid UTF-8';
    });
    await openPage();
    expect(screen.getByRole('alert').textContent).toBe('Could not read log: stream did not contain valid UTF-8');
    expect(screen.queryByTestId('log-path')).toBeNull();
    expect(card('Total Records')).toBe('0');
  });

  it('keeps only the answer of the latest read', async () => {
    const slow = deferred<unknown>();
    const fast = fakeLog(log.events).handlers.read_telemetry;
    host.on('read_telemetry', (args) => (args.modelFilter === 'g' ? slow.promise : fast(args)));
    await openPage();
    const box = screen.getByPlaceholderText('Filter by model…');
    fireEvent.change(box, { target: { value: 'g' } });
    fireEvent.change(box, { target: { value: 'gr' } });
    await flush();
    expect(card('Total Records')).toBe('40');
    await act(async () => slow.resolve({ rows: [], total: 999 }));
    expect(card('Total Records')).toBe('40');
    expect(bodyRows()).toHaveLength(40);
  });

  it('outside the desktop host says where the log lives and offers nothing', async () => {
    host.uninstall();
    await openPage();
    expect(screen.getByRole('alert').textContent).toBe('Telemetry lives on your disk — open the desktop app to read it.');
    expect(isDisabled(/CSV/)).toBe(true);
    expect(isDisabled(/CLEAR ALL/)).toBe(true);
    expect(screen.queryByRole('button', { name: 'Delete row' })).toBeNull();
    expect(host.calls).toEqual([]);
  });

  it('opens from the header TELEM button, reading the log anew each time', async () => {
    host.on('set_toolbar_expanded', () => null);
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.click(button(/TELEM/));
    // The page loads when first opened.
    expect(await screen.findByRole('heading', { name: 'Telemetry Log' })).toBeTruthy();
    await flush();
    expect(card('Page')).toBe('1 / 3');
    fireEvent.click(button(/DASH/));
    fireEvent.click(button(/TELEM/));
    await flush();
    expect(reads()).toHaveLength(2);
  });
});

describe('whole rows for the export', () => {
  const row = (id: string, model: string) => event(0, { id, model });
  it.each([
    {
      what: 'each row by its id',
      shown: [
        ['a', 'x…'],
        ['b', 'y'],
      ],
      whole: [
        ['b', 'y'],
        ['a', 'xx'],
      ],
      out: ['xx', 'y'],
    },
    {
      what: 'an id used twice: the n-th shown from the n-th read',
      shown: [
        ['a', '1…'],
        ['a', '2…'],
      ],
      whole: [
        ['a', '11'],
        ['a', '22'],
      ],
      out: ['11', '22'],
    },
    {
      what: 'a row the log no longer holds stays as shown',
      shown: [
        ['a', 'x…'],
        ['b', 'y'],
      ],
      whole: [['b', 'y']],
      out: ['x…', 'y'],
    },
    {
      what: 'rows read but not shown are not exported',
      shown: [['b', 'y']],
      whole: [
        ['c', 'z'],
        ['b', 'y'],
      ],
      out: ['y'],
    },
  ])('$what', ({ shown, whole, out }) => {
    const result = wholeRows(
      shown.map(([id, model]) => row(id!, model!)),
      whole.map(([id, model]) => row(id!, model!)),
    );
    expect(result.map((r) => r.model)).toEqual(out);
    expect(result.map((r) => r.id)).toEqual(shown.map(([id]) => id));
  });
});
