import { describe, expect, it } from 'vitest';
import { readAccountServiceSettings } from './hostSettings';

function page(url: string, key = 'pk'): Document {
  const doc = document.implementation.createHTMLDocument('');
  const metas: [string, string][] = [
    ['corvella-supabase-url', url],
    ['corvella-supabase-key', key],
  ];
  for (const [name, content] of metas) {
    const meta = doc.createElement('meta');
    meta.setAttribute('name', name);
    meta.setAttribute('content', content);
    doc.head.append(meta);
  }
  return doc;
}

describe('account service settings', () => {
  // Passwords go to this address: plain http only where it cannot leave the machine.
  it.each([
    ['https://abc.supabase.co', true],
    ['https://127.0.0.1:54321', true],
    ['http://127.0.0.1:54321', true],
    ['http://127.255.0.9:8000', true],
    ['http://localhost:54321', true],
    ['http://LOCALHOST:54321', true],
    ['http://[::1]:8000', true],
    ['http://abc.supabase.co', false],
    ['http://10.0.0.1:54321', false],
    ['http://128.0.0.1', false],
    ['http://127.0.0.1.example.com', false],
    ['http://localhost.example.com', false],
    ['http://[::2]:8000', false],
    ['ftp://127.0.0.1', false],
    ['not a url', false],
  ])('%s is accepted: %s', (url, accepted) => {
    expect(readAccountServiceSettings(page(url))).toEqual(accepted ? { url, publishableKey: 'pk' } : null);
  });

  it('needs the key too', () => {
    expect(readAccountServiceSettings(page('https://abc.supabase.co', ''))).toBeNull();
  });
});
