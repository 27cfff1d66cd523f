import { describe, expect, it } from 'vitest';
import {
  balanceText,
  draftToValues,
  EMPTY_DRAFT,
  limitReached,
  resetDateText,
  rowsByProvider,
  showsBar,
  tokenSaveLabel,
  type TokenValues,
  usagePercent,
} from './tokenRules';

describe('draft to row', () => {
  it.each([
    ['12.7', 12],
    ['1e9', 1],
    ['-5', -5],
    ['abc', 0],
    ['', 0],
    ['  42', 42],
    ['1,500', 1],
  ])('balance %j saves %j', (balance, saved) => {
    expect(draftToValues({ ...EMPTY_DRAFT, balance }).balance).toBe(saved);
  });

  it('a save replaces all four values: empty fields become null', () => {
    expect(draftToValues({ ...EMPTY_DRAFT, balance: '500' })).toEqual({
      balance: 500,
      monthly_limit: null,
      reset_date: null,
      notes: null,
    });
    expect(draftToValues({ balance: '', monthly_limit: '2000', reset_date: '2027-03-05', notes: "it's <b>'; DROP" })).toEqual({
      balance: 0,
      monthly_limit: 2000,
      reset_date: '2027-03-05',
      notes: "it's <b>'; DROP",
    });
    expect(draftToValues({ ...EMPTY_DRAFT, monthly_limit: 'abc' }).monthly_limit).toBeNull();
  });
});

const row = (balance: number, monthly_limit: number | null): TokenValues => ({
  balance,
  monthly_limit,
  reset_date: null,
  notes: null,
});

describe('card display values', () => {
  it.each([
    [row(1500, 1000), 100, true, true, '1,500 / 1,000 tokens'],
    [row(250, 1000), 25, false, true, '250 / 1,000 tokens'],
    [row(1000, 1000), 100, true, true, '1,000 / 1,000 tokens'],
    [row(5, 0), 0, false, false, '5 / 0 tokens'],
    [row(1234567, null), 0, false, false, '1,234,567 tokens'],
    [row(1, 3), 33, false, true, '1 / 3 tokens'],
  ])('%j: %j %%, limit reached %j, bar %j, %j', (r, percent, reached, bar, text) => {
    expect(usagePercent(r)).toBe(percent);
    expect(limitReached(r)).toBe(reached);
    expect(showsBar(r)).toBe(bar);
    expect(balanceText(r)).toBe(text);
  });

  it.each([
    ['2027-03-05', 'Mar 5'],
    ['2026-12-31', 'Dec 31'],
    ['2027-01-01', 'Jan 1'],
    ['not a date', 'not a date'],
    ['2027-13-01', '2027-13-01'],
  ])('reset date %j reads %j', (date, text) => {
    expect(resetDateText(date)).toBe(text);
  });

  it('a calendar date is the same day in every time zone', () => {
    const before = process.env.TZ;
    try {
      for (const tz of ['Pacific/Kiritimati', 'America/Los_Angeles', 'UTC', 'Pacific/Pago_Pago']) {
        process.env.TZ = tz;
        expect(resetDateText('2027-03-05')).toBe('Mar 5');
      }
    } finally {
      process.env.TZ = before;
    }
  });

  it.each([
    [true, false, 'SAVED!'],
    [true, true, 'SAVED!'],
    [false, true, 'UPDATE TOKEN'],
    [false, false, 'SAVE TOKEN'],
  ] as const)('save label with saved flag %j and a row %j: %j', (saved, hasRow, label) => {
    expect(tokenSaveLabel(saved, hasRow)).toBe(label);
  });

  it('reads rows keyed by provider, a later row winning, malformed rows dropped', () => {
    expect(
      rowsByProvider([
        { provider: 'openai', balance: 1, monthly_limit: null, reset_date: null, notes: null },
        { provider: 'openai', balance: 2, monthly_limit: 10, reset_date: '2027-03-05', notes: 'n' },
        { balance: 3 },
        null,
        'garbage',
      ]),
    ).toEqual({ openai: { balance: 2, monthly_limit: 10, reset_date: '2027-03-05', notes: 'n' } });
  });
});
