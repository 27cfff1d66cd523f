// The Markdown renderer is not part of the first screen: it loads when a response box
// first appears, and the answer is shown formatted once it is there.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { ResponseArea } from './ResponseArea';

afterEach(cleanup);

it('loads the renderer when a channel starts thinking, so its answer shows formatted', async () => {
  const { rerender } = render(<ResponseArea view={{ kind: 'thinking' }} label="CH_01 response" />);
  expect(screen.queryByTestId('markdown')).toBeNull();
  rerender(
    <ResponseArea
      view={{ kind: 'text', text: '**done** and `code`', markdown: true, growing: false, stop: null }}
      label="CH_01 response"
    />,
  );
  const formatted = await screen.findByTestId('markdown');
  expect(formatted.querySelector('strong')?.textContent).toBe('done');
  expect(formatted.querySelector('code')?.textContent).toBe('code');
  expect(screen.queryByTestId('raw')).toBeNull();
});
