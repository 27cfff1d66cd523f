// HS256 JSON Web Tokens: the stand-in signs its access tokens with a secret of its own
// and accepts only tokens it signed.
import { createHmac, timingSafeEqual } from 'node:crypto';

const SEGMENT = /^[A-Za-z0-9_-]+$/;
const HEADER = Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url');

function signature(secret, signingInput) {
  return createHmac('sha256', secret).update(signingInput).digest();
}

export function signJwt(secret, payload) {
  const input = `${HEADER}.${Buffer.from(JSON.stringify(payload)).toString('base64url')}`;
  return `${input}.${signature(secret, input).toString('base64url')}`;
}

/**
 * Verifies `token` at time `nowSeconds`: { payload } when it is well formed, signed with
 * `secret` by HS256 and not expired; otherwise { error: 'invalid' | 'expired' }.
 */
export function verifyJwt(secret, token, nowSeconds) {
  const parts = typeof token === 'string' ? token.split('.') : [];
  if (parts.length !== 3 || !parts.every((p) => SEGMENT.test(p))) return { error: 'invalid' };
  let header;
  let payload;
  try {
    header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return { error: 'invalid' };
  }
  if (header?.alg !== 'HS256' || payload === null || typeof payload !== 'object' || Array.isArray(payload)) {
    return { error: 'invalid' };
  }
  const expected = signature(secret, `${parts[0]}.${parts[1]}`);
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return { error: 'invalid' };
  if (typeof payload.exp !== 'number') return { error: 'invalid' };
  if (payload.exp <= nowSeconds) return { error: 'expired' };
  return { payload };
}
