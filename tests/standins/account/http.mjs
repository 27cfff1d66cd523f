// Request and answer plumbing shared by the stand-in's routes: bounded JSON bodies,
// JSON answers, and the CORS headers a page on another origin needs.

export const MAX_BODY_BYTES = 1 << 20;

export class HttpError extends Error {
  constructor(status, body, headers = {}) {
    super(typeof body?.message === 'string' ? body.message : `HTTP ${status}`);
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

/**
 * The raw body as text. A body over MAX_BODY_BYTES is refused with 413 at once; the rest
 * of it is read and dropped, and the connection closes after the answer.
 */
export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      if (size > MAX_BODY_BYTES) return;
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new HttpError(413, { message: 'Request body too large' }, { Connection: 'close' }));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

/** Parses `text` as JSON, or throws an HttpError 400 with `invalid` as its body. */
export function parseJson(text, invalid) {
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, invalid);
  }
}

const EXPOSED_HEADERS = 'Content-Range, Content-Location, Preference-Applied, X-Supabase-Api-Version';

export function corsHeaders() {
  return { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': EXPOSED_HEADERS };
}

/** Answer to a CORS preflight: any origin, the methods the routes take, the asked-for headers. */
export function sendPreflight(req, res) {
  const headers = {
    ...corsHeaders(),
    'Access-Control-Allow-Methods': 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers':
      req.headers['access-control-request-headers'] ??
      'authorization, apikey, content-type, prefer, accept-profile, content-profile, x-client-info, x-supabase-api-version',
    'Access-Control-Max-Age': '86400',
  };
  if (req.headers['access-control-request-private-network'] === 'true') {
    headers['Access-Control-Allow-Private-Network'] = 'true';
  }
  res.writeHead(204, headers);
  res.end();
}

/** Sends `body` (a value to write as JSON, a JSON text, or undefined for none). */
export function send(res, status, body, headers = {}) {
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const all = { ...corsHeaders(), ...headers };
  if (text !== '') {
    all['Content-Type'] ??= 'application/json; charset=utf-8';
    all['Content-Length'] = Buffer.byteLength(text);
  }
  res.writeHead(status, all);
  res.end(text);
}

/** The bearer token of the Authorization header, or null. */
export function bearerToken(req) {
  const m = /^Bearer\s+(\S+)\s*$/i.exec(req.headers.authorization ?? '');
  return m ? m[1] : null;
}
