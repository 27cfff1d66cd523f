import { describe, expect, it } from 'vitest';
import type { TelemetryEventRecord } from '../../lib/hostCommands';
import {
  cellText,
  CELL_CHARS,
  csvDocument,
  csvFileName,
  csvLine,
  csvText,
  csvTime,
  eventTint,
  fixedDecimals,
  formatCostUsd,
  formatCount,
  formatPageCost,
  formatTime,
  modelDisplayName,
  modeTint,
  pageCount,
  pageSums,
  plainDecimal,
  rangeText,
  sessionTail,
  storedOnlyText,
} from './format';

function record(patch: Partial<TelemetryEventRecord> = {}): TelemetryEventRecord {
  return {
    id: 'evt_1767621789123_abc',
    created_at: '2026-01-05T14:03:09.123Z',
    session_id: '7c9e6679-7425-40de-944b-e07fc1f90ae7',
    model: 'claude',
    event_type: 'token_tick',
    tokens_consumed: 1234567,
    cost_usd: 0.5,
    rft_level: 3,
    wandb_mode: 'LOCAL',
    ...patch,
  };
}

describe('table time', () => {
  it.each([
    ['2026-01-05T14:03:09.123Z', 'UTC', 'Jan 05 14:03:09'],
    ['2026-01-05T14:03:09.123Z', 'America/New_York', 'Jan 05 09:03:09'],
    ['2026-01-05T14:03:09.123Z', 'Asia/Tokyo', 'Jan 05 23:03:09'],
    ['2026-07-05T14:03:09.123Z', 'Europe/Berlin', 'Jul 05 16:03:09'],
    ['2026-01-05T23:30:00.000Z', 'Asia/Kolkata', 'Jan 06 05:00:00'],
    ['2026-12-31T00:00:05Z', 'Pacific/Honolulu', 'Dec 30 14:00:05'],
    ['2026-01-05T00:00:00.000Z', 'UTC', 'Jan 05 00:00:00'],
    ['2026-01-05T14:03:09+02:00', 'UTC', 'Jan 05 12:03:09'],
    ['2026-01-05T14:03:09.123456Z', 'UTC', 'Jan 05 14:03:09'],
  ])('%s in %s reads %s', (createdAt, zone, shown) => {
    expect(formatTime(createdAt, zone)).toBe(shown);
  });

  it('uses the machine zone when none is given', () => {
    const date = new Date('2026-03-09T08:07:06.000Z');
    const pad = (n: number) => String(n).padStart(2, '0');
    const month = date.toLocaleString('en-US', { month: 'short' });
    expect(formatTime(date.toISOString())).toBe(
      `${month} ${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`,
    );
  });

  it.each([
    '',
    'yesterday',
    '12',
    '2026-01-05',
    '2026-01-05T14:03:09',
    '2026-13-45T99:99:99Z',
    '=HYPERLINK("x")',
    'x'.repeat(300),
  ])('shows %j, which is not a date, as it is', (createdAt) => {
    expect(formatTime(createdAt, 'UTC')).toBe(createdAt);
    expect(csvTime(createdAt)).toBe(createdAt);
  });

  it.each([
    ['2026-01-05T14:03:09.123Z', '2026-01-05T14:03:09.123Z'],
    ['2026-01-05T14:03:09Z', '2026-01-05T14:03:09.000Z'],
    ['2026-01-05T14:03Z', '2026-01-05T14:03:00.000Z'],
    ['2026-01-05T14:03:09.5-05:00', '2026-01-05T19:03:09.500Z'],
    ['2026-01-05T14:03:09.123999Z', '2026-01-05T14:03:09.123Z'],
  ])('the export writes %s as %s', (createdAt, iso) => {
    expect(csvTime(createdAt)).toBe(iso);
  });
});

describe('numbers', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [1234567, '1,234,567'],
    [-1234567, '-1,234,567'],
    [12.5, '12.5'],
    [1e21, '1,000,000,000,000,000,000,000'],
  ])('count %s reads %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  it.each([
    [0, '0'],
    [-0, '0'],
    [42, '42'],
    [1234567, '1234567'],
    [-17.25, '-17.25'],
    [0.1, '0.1'],
    [1e21, '1000000000000000000000'],
    [1.5e22, '15000000000000000000000'],
    [-2.5e-7, '-0.00000025'],
    [1e-7, '0.0000001'],
    [1.7976931348623157e308, '17976931348623157' + '0'.repeat(292)],
  ])('plain decimal of %s is %s', (n, text) => {
    expect(plainDecimal(n)).toBe(text);
  });

  it.each([
    [0.5, 8, '0.50000000'],
    [0, 8, '0.00000000'],
    [-0, 8, '0.00000000'],
    [-1e-12, 8, '0.00000000'],
    [-0.25, 8, '-0.25000000'],
    [0.123456789, 8, '0.12345679'],
    [123456.789, 6, '123456.789000'],
    [0.1 + 0.2, 6, '0.300000'],
    [1e21, 6, '1000000000000000000000.000000'],
    [-3e21, 8, '-3000000000000000000000.00000000'],
  ])('%s with %s decimals is %s', (n, places, text) => {
    expect(fixedDecimals(n, places)).toBe(text);
  });

  it('writes the cost column and the page cost card', () => {
    expect(formatCostUsd(0.5)).toBe('$0.50000000');
    expect(formatCostUsd(0.00012345)).toBe('$0.00012345');
    expect(formatPageCost(0.00012345)).toBe('0.000123');
    expect(formatPageCost(0)).toBe('0.000000');
  });

  it.each([
    [0, 1],
    [1, 1],
    [50, 1],
    [51, 2],
    [120, 3],
    [50000, 1000],
  ])('%s records make %s pages', (total, pages) => {
    expect(pageCount(total)).toBe(pages);
  });

  it.each([
    [0, 120, '1–50 of 120'],
    [1, 120, '51–100 of 120'],
    [2, 120, '101–120 of 120'],
    [999, 50000, '49951–50000 of 50000'],
    [0, 51, '1–50 of 51'],
  ])('page %s of %s records reads %s', (page, total, text) => {
    expect(rangeText(page, total)).toBe(text);
  });

  it('sums the page', () => {
    expect(pageSums([])).toEqual({ tokens: 0, cost: 0 });
    expect(
      pageSums([record({ tokens_consumed: 10, cost_usd: 0.25 }), record({ tokens_consumed: 5.5, cost_usd: -0.05 })]),
    ).toEqual({
      tokens: 15.5,
      cost: 0.2,
    });
  });
});

describe('names, tails and colours', () => {
  it.each([
    ['grok', 'Grok'],
    ['claude', 'Claude'],
    ['dream', 'Dream'],
    ['ollama', 'Ollama'],
    ['lmstudio', 'LM Studio'],
    ['vllm', 'vLLM'],
    ['Claude', 'Claude'],
    ['mystery-9000', 'mystery-9000'],
    ['toString', 'toString'],
    ['', ''],
  ])('model %j shows as %j', (model, shown) => {
    expect(modelDisplayName(model)).toBe(shown);
  });

  it.each([
    ['7c9e6679-7425-40de-944b-e07fc1f90ae7', 'c1f90ae7'],
    ['sess_1767621789000_k3j9x2ab7q', 'j9x2ab7q'],
    ['short', 'short'],
    ['', ''],
    ['ab😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀'],
  ])('session %s ends in %s', (id, tail) => {
    expect(sessionTail(id)).toBe(tail);
  });

  it.each([
    ['injection_blocked', 'rose'],
    ['port_blocked', 'rose'],
    ['agent_signature', 'sky'],
    ['token_tick', 'slate'],
    ['PORT_BLOCKED', 'slate'],
  ])('event %s is %s', (type, tint) => {
    expect(eventTint(type)).toBe(tint);
  });

  it.each([
    ['LOCAL', 'emerald'],
    ['LIVE_NO_KEY', 'rose'],
    ['LIVE', 'cyan'],
    ['local', 'cyan'],
    ['', 'cyan'],
  ])('mode %j is %s', (mode, tint) => {
    expect(modeTint(mode)).toBe(tint);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 QtWebEngine/6.4.2', 'Stored only on this Mac —'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2', 'Stored only on this computer —'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'Stored only on this computer —'],
    ['', 'Stored only on this computer —'],
  ])('the path line on %j says %j', (agent, text) => {
    expect(storedOnlyText(agent)).toBe(text);
  });
});

describe('table cells', () => {
  const long = 'm'.repeat(CELL_CHARS);
  it.each([
    ['short', 'grok', 'grok'],
    ['empty', '', ''],
    ['exactly the limit', long, long],
    ['one over', long + 'x', long + '…'],
    ['five megabytes', 'x'.repeat(5_000_000), 'x'.repeat(CELL_CHARS) + '…'],
    ['a pair across the cut', 'a'.repeat(CELL_CHARS - 1) + '😀😀', 'a'.repeat(CELL_CHARS - 1) + '…'],
    ['a pair before the cut', 'a'.repeat(CELL_CHARS - 2) + '😀😀', 'a'.repeat(CELL_CHARS - 2) + '😀…'],
  ])('%s', (_name, text, shown) => {
    expect(cellText(text)).toBe(shown);
  });
});

describe('CSV export', () => {
  it.each([
    ['plain', 'plain'],
    ['LOCAL', 'LOCAL'],
    ['', ''],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['line\nbreak', '"line\nbreak"'],
    ['cr\rhere', '"cr\rhere"'],
    ['=1+1', "'=1+1"],
    ['+1', "'+1"],
    ['-1', "'-1"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tcmd', "'\tcmd"],
    ['\rcmd', '"\'\rcmd"'],
    ['=HYPERLINK("http://x","y")', '"\'=HYPERLINK(""http://x"",""y"")"'],
    ['=a,b', '"\'=a,b"'],
    ['a=b', 'a=b'],
    ["'quoted", "'quoted"],
    // Spreadsheets skip leading white space before a formula, no-break spaces included.
    [' =1+1', "' =1+1"],
    ['\u00a0=1+1', "'\u00a0=1+1"],
    ['\u3000+1', "'\u3000+1"],
    ['\ufeff-1', "'\ufeff-1"],
    ['\t @x', "'\t @x"],
    [' \n=1', '"\' \n=1"'],
    [' plain', ' plain'],
    ['\u00a0a', '\u00a0a'],
    // A spreadsheet that splits on ";" starts a cell after each one.
    ['a;=1+1', "a;'=1+1"],
    ['a; =1+1', "a;' =1+1"],
    ['a;\u00a0@x', "a;'\u00a0@x"],
    ['a;+1;-2', "a;'+1;'-2"],
    ['a;\tcmd', "a;'\tcmd"],
    [';=1', ";'=1"],
    ['=1;=2', "'=1;'=2"],
    ['a;=1,2', '"a;\'=1,2"'],
    ['a;b', 'a;b'],
    ['a; b', 'a; b'],
  ])('text %j is written as %j', (value, written) => {
    expect(csvText(value)).toBe(written);
  });

  it.each<[string, Partial<TelemetryEventRecord>, string]>([
    ['a console tick', {}, '2026-01-05T14:03:09.123Z,c1f90ae7,Claude,token_tick,1234567,0.50000000,3,LOCAL'],
    [
      'a threat',
      { model: 'grok', event_type: 'injection_blocked', tokens_consumed: 0, cost_usd: 0, rft_level: 5 },
      '2026-01-05T14:03:09.123Z,c1f90ae7,Grok,injection_blocked,0,0.00000000,5,LOCAL',
    ],
    [
      'a local runtime',
      { model: 'lmstudio', wandb_mode: 'LIVE' },
      '2026-01-05T14:03:09.123Z,c1f90ae7,LM Studio,token_tick,1234567,0.50000000,3,LIVE',
    ],
    [
      'negative and huge numbers, written by the export as they are',
      { tokens_consumed: -5, cost_usd: -0.000000001, rft_level: 4294967295 },
      '2026-01-05T14:03:09.123Z,c1f90ae7,Claude,token_tick,-5,0.00000000,4294967295,LOCAL',
    ],
    [
      'huge numbers in positional notation',
      { tokens_consumed: 2e21, cost_usd: 1e22 },
      '2026-01-05T14:03:09.123Z,c1f90ae7,Claude,token_tick,2000000000000000000000,10000000000000000000000.00000000,3,LOCAL',
    ],
    [
      'hostile texts from an edited log',
      {
        created_at: '=cmd|"/c calc"!A1',
        session_id: 'session=@evil,1',
        model: '+danger',
        event_type: 'a\r\nb',
        wandb_mode: '-LIVE',
      },
      `"'=cmd|""/c calc""!A1","'=@evil,1",'+danger,"a\r\nb",1234567,0.50000000,3,'-LIVE`,
    ],
    [
      'a created_at that is no date',
      { created_at: 'not a date' },
      'not a date,c1f90ae7,Claude,token_tick,1234567,0.50000000,3,LOCAL',
    ],
  ])('%s', (_, patch, line) => {
    expect(csvLine(record(patch))).toBe(line);
  });

  it('writes the header, one line per row and no final line feed', () => {
    expect(csvDocument([])).toBe('Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode');
    const text = csvDocument([record({ model: 'grok' }), record({ model: 'dream' })]);
    expect(text.split('\n')).toEqual([
      'Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode',
      '2026-01-05T14:03:09.123Z,c1f90ae7,Grok,token_tick,1234567,0.50000000,3,LOCAL',
      '2026-01-05T14:03:09.123Z,c1f90ae7,Dream,token_tick,1234567,0.50000000,3,LOCAL',
    ]);
    expect(text.endsWith('\n')).toBe(false);
  });

  it('names the file after the time of the export', () => {
    expect(csvFileName(1767621789123)).toBe('telemetry-1767621789123.csv');
  });
});
