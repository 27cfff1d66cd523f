// The response area as a user meets it: Markdown rendered safely, the copy button,
// the raw toggle, markers of stopped answers, withheld answers and the console's own
// lines kept plain.

import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { markdownUrl, safeLinkHref } from '../model/markdown';
import { responseView } from '../model/responseView';
import { ResponseArea } from './ResponseArea';
import { loadAnswerMarkdown } from './answerMarkdownLoader';

// The renderer loads on demand; here it is in place before the first render.
beforeAll(() => loadAnswerMarkdown());

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const show = (text: string, stop: 'cap' | 'cancelled' | null = null) =>
  render(<ResponseArea view={{ kind: 'text', text, markdown: true, growing: false, stop }} label="CH_02 response" />);
const area = () => screen.getByRole('region', { name: 'CH_02 response' });

describe('Markdown rendering', () => {
  it.each<[string, string, (el: HTMLElement) => void]>([
    [
      'a fenced code block',
      '```ts\nconst a = 1;\n```',
      (el) => {
        const pre = el.querySelector('pre')!;
        expect(pre.textContent).toBe('const a = 1;\n');
        expect(pre.dataset.language).toBe('ts');
        expect(pre.className).toContain('font-mono');
      },
    ],
    ['inline code', 'use `npm ci` here', (el) => expect(el.querySelector('code')?.textContent).toBe('npm ci')],
    [
      'a bullet list',
      '- one\n- two',
      (el) => expect([...el.querySelectorAll('ul > li')].map((li) => li.textContent)).toEqual(['one', 'two']),
    ],
    ['an ordered list', '1. first\n2. second', (el) => expect(el.querySelectorAll('ol > li')).toHaveLength(2)],
    [
      'emphasis',
      '*soft* and **strong**',
      (el) => {
        expect(el.querySelector('em')?.textContent).toBe('soft');
        expect(el.querySelector('strong')?.textContent).toBe('strong');
      },
    ],
    [
      'an https link',
      '[docs](https://example.com/a?b=1)',
      (el) => {
        const a = el.querySelector('a')!;
        expect(a.getAttribute('href')).toBe('https://example.com/a?b=1');
        expect(a.getAttribute('target')).toBe('_blank');
        expect(a.getAttribute('rel')).toBe('noopener noreferrer');
      },
    ],
    [
      'an http autolink',
      '<http://example.com>',
      (el) => expect(el.querySelector('a')?.getAttribute('href')).toBe('http://example.com'),
    ],
    [
      'raw HTML stays text',
      '<img src=x onerror=alert(1)><b>bold</b>',
      (el) => {
        expect(el.querySelector('img, b, script')).toBeNull();
        expect(el.textContent).toContain('<img src=x onerror=alert(1)>');
        expect(el.textContent).toContain('<b>bold</b>');
      },
    ],
    [
      'a script block stays text',
      '<script>alert(1)</script>',
      (el) => {
        expect(el.querySelector('script')).toBeNull();
        expect(el.textContent).toContain('<script>alert(1)</script>');
      },
    ],
    [
      'a javascript: link is not a link',
      '[click](javascript:alert(1))',
      (el) => {
        expect(el.querySelector('a')).toBeNull();
        expect(el.textContent).toContain('click');
      },
    ],
    [
      'a JavaScript: link in any case is not a link',
      '[x](JaVaScRiPt:alert(1))',
      (el) => expect(el.querySelector('a')).toBeNull(),
    ],
    ['a javascript: autolink is not a link', '<javascript:alert(1)>', (el) => expect(el.querySelector('a')).toBeNull()],
    ['a data: link is not a link', '[d](data:text/html,<b>x</b>)', (el) => expect(el.querySelector('a')).toBeNull()],
    ['a mailto: link is not a link', '[m](mailto:a@b.c)', (el) => expect(el.querySelector('a')).toBeNull()],
    ['a relative link is not a link', '[r](/settings)', (el) => expect(el.querySelector('a')).toBeNull()],
    [
      'an image is not loaded',
      '![a cat](https://example.com/cat.png)',
      (el) => {
        expect(el.querySelector('img')).toBeNull();
        expect(el.textContent).toContain('[a cat]');
      },
    ],
  ])('%s', (_name, text, check) => {
    show(text);
    check(within(area()).getByTestId('markdown'));
  });

  it('the copy button copies the code of its block', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    show('before\n\n```\nline 1\nline 2\n```\n\n```\nother\n```');
    const buttons = within(area()).getAllByRole('button', { name: 'Copy code' });
    expect(buttons).toHaveLength(2);
    fireEvent.click(buttons[0]!);
    expect(writeText).toHaveBeenCalledWith('line 1\nline 2');
    expect(await within(area()).findByText('COPIED')).toBeTruthy();
  });

  it('the raw toggle shows the text as it came, and back', () => {
    show('**bold** <i>x</i>');
    const toggle = screen.getByRole('button', { name: 'RAW' });
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    expect(area().querySelector('strong')).not.toBeNull();
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect(within(area()).getByTestId('raw').textContent).toBe('**bold** <i>x</i>');
    expect(area().querySelector('strong')).toBeNull();
    fireEvent.click(toggle);
    expect(area().querySelector('strong')).not.toBeNull();
  });

  it.each([
    ['cap', '[cut by cap]'],
    ['cancelled', '[cancelled]'],
  ] as const)('an answer stopped by %s keeps its text with the marker %s', (stop, label) => {
    show('half an ans', stop);
    expect(within(area()).getByTestId('markdown').textContent).toBe('half an ans');
    expect(within(area()).getByTestId('stop').textContent).toBe(label);
  });

  it("the console's own lines are plain text and offer no raw toggle", () => {
    const view = responseView(
      {
        lastResponse: '[error] Blocked by Zeri Durevava: *port* 22',
        lastStop: null,
        awaiting: false,
        stream: null,
        muted: false,
      },
      1,
      false,
    );
    render(<ResponseArea view={view} label="CH_02 response" />);
    expect(within(area()).getByTestId('raw').textContent).toBe('[error] Blocked by Zeri Durevava: *port* 22');
    expect(screen.queryByRole('button', { name: 'RAW' })).toBeNull();
  });

  it('a withheld answer shows its progress and none of its text', () => {
    const view = responseView(
      {
        lastResponse: null,
        lastStop: null,
        awaiting: true,
        stream: { streamId: 's', text: 'SECRET', tokens: 42, booked: { tokens: 50, cost: 0 } },
        muted: false,
      },
      3,
      false,
    );
    render(<ResponseArea view={view} label="CH_02 response" />);
    expect(area().textContent).not.toContain('SECRET');
    expect(within(area()).getByTestId('withheld').textContent).toContain('RECEIVING · 42 tok');
  });
});

describe('link and URL rules', () => {
  it.each([
    ['https://example.com', 'https://example.com'],
    ['HTTP://EXAMPLE.COM/x', 'HTTP://EXAMPLE.COM/x'],
    ['javascript:alert(1)', null],
    [' javascript:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['data:text/html,x', null],
    ['vbscript:x', null],
    ['file:///etc/passwd', null],
    ['app://ui/index.html', null],
    ['mailto:a@b.c', null],
    ['//example.com', null],
    ['/relative', null],
    ['', null],
  ])('safeLinkHref(%j) is %j', (url, expected) => {
    expect(safeLinkHref(url)).toBe(expected);
  });

  it('only link addresses pass the renderer hook; image sources never do', () => {
    expect(markdownUrl('https://a.b/c.png', 'src')).toBe('');
    expect(markdownUrl('https://a.b/', 'href')).toBe('https://a.b/');
    expect(markdownUrl('javascript:x', 'href')).toBe('');
  });
});
