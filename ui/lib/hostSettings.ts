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
    if (!acceptableServiceUrl(new URL(url))) return null;
  } catch {
    return null;
  }
  return { url, publishableKey };
}

/** The loopback names: a service there never leaves the machine. */
export function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (host === 'localhost' || host === '[::1]') return true;
  const octets = host.split('.');
  return octets.length === 4 && octets[0] === '127' && octets.every((o) => /^\d{1,3}$/.test(o) && Number(o) <= 255);
}

/**
 * Passwords and session tokens travel to this address: https, or plain http only to a
 * service on this machine (a local development stack).
 */
export function acceptableServiceUrl(url: URL): boolean {
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && isLoopbackHost(url.hostname);
}
