// Settings the host hands to the page at launch, as meta tags of the served page.

export interface AccountServiceSettings {
  url: string;
  publishableKey: string;
}

const meta = (doc: Document, name: string) => doc.querySelector(`meta[name="${name}"]`)?.getAttribute('content')?.trim() ?? '';

/** The hosted account service's address and key, or null when the host has none configured. */
export function readAccountServiceSettings(doc: Document = document): AccountServiceSettings | null {
  const url = meta(doc, 'corvella-supabase-url');
  const publishableKey = meta(doc, 'corvella-supabase-key');
  if (url === '' || publishableKey === '') return null;
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return null;
  } catch {
    return null;
  }
  return { url, publishableKey };
}
