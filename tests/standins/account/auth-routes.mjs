// The account half of the service (/auth/v1): password sign-in, token refresh, user
// lookup, password change and sign-out, answering in the shapes and with the error
// bodies the service's client library reads.
import { HttpError, bearerToken, parseJson, readBody, send } from './http.mjs';
import { signJwt, verifyJwt } from './jwt.mjs';
import { verifyPassword } from './passwords.mjs';

const API_VERSION = { 'X-Supabase-Api-Version': '2024-01-01' };
const MIN_PASSWORD_LENGTH = 6;

const authError = (status, code, message, extra = {}) => new HttpError(status, { code, message, ...extra }, API_VERSION);

const INVALID_CREDENTIALS = () => authError(400, 'invalid_credentials', 'Invalid login credentials');

function iso(date) {
  return date ? new Date(date).toISOString() : null;
}

function userJson(u) {
  return {
    id: u.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: u.email,
    email_confirmed_at: iso(u.created_at),
    phone: '',
    confirmed_at: iso(u.created_at),
    last_sign_in_at: iso(u.last_sign_in_at),
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: {},
    identities: [],
    created_at: iso(u.created_at),
    updated_at: iso(u.updated_at),
    is_anonymous: false,
  };
}

/**
 * @param ctx { store, secret, issuer, now: () => seconds, accessTokenLifetime }
 * @returns (req, res, path, url) => Promise<void>, path relative to /auth/v1
 */
export function authRoutes(ctx) {
  const { store, secret, issuer, now, accessTokenLifetime } = ctx;

  function sessionJson(user, sessionId, refreshToken) {
    const iat = Math.floor(now());
    const exp = iat + accessTokenLifetime;
    const accessToken = signJwt(secret, {
      aud: 'authenticated',
      exp,
      iat,
      iss: issuer,
      sub: user.id,
      email: user.email,
      phone: '',
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: {},
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method: 'password', timestamp: iat }],
      session_id: sessionId,
      is_anonymous: false,
    });
    return {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: accessTokenLifetime,
      expires_at: exp,
      refresh_token: refreshToken,
      user: userJson(user),
    };
  }

  /** The signed-in caller: { user, sessionId }, from a valid token of a live session. */
  async function caller(req) {
    const token = bearerToken(req);
    if (!token) throw authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
    const { payload, error } = verifyJwt(secret, token, now());
    if (error === 'expired') {
      throw authError(
        403,
        'bad_jwt',
        'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired',
      );
    }
    if (error || typeof payload.sub !== 'string' || typeof payload.session_id !== 'string') {
      throw authError(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, signature is invalid');
    }
    const user = await store.userById(payload.sub);
    if (!user) throw authError(403, 'user_not_found', 'User from sub claim in JWT does not exist');
    if (!(await store.sessionExists(payload.session_id, user.id))) {
      throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    }
    return { user, sessionId: payload.session_id };
  }

  async function jsonBody(req) {
    const body = parseJson((await readBody(req)) || '{}', {
      code: 'bad_json',
      message: 'Could not parse request body as JSON',
    });
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
      throw authError(400, 'bad_json', 'Could not parse request body as JSON');
    }
    return body;
  }

  async function passwordGrant(req) {
    const { email, password } = await jsonBody(req);
    if (typeof email !== 'string' || email === '') throw authError(400, 'validation_failed', 'missing email or phone');
    if (typeof password !== 'string' || password === '') throw INVALID_CREDENTIALS();
    const user = await store.userByEmail(email);
    const ok = await verifyPassword(password, user?.password_hash ?? null);
    if (!user || !ok) throw INVALID_CREDENTIALS();
    await store.markSignedIn(user.id);
    const { sessionId, refreshToken } = await store.openSession(user.id);
    return sessionJson(await store.userById(user.id), sessionId, refreshToken);
  }

  async function refreshGrant(req) {
    const { refresh_token: token } = await jsonBody(req);
    if (typeof token !== 'string' || token === '') throw authError(400, 'validation_failed', 'refresh_token required');
    const next = await store.rotateRefreshToken(token);
    if (next.error === 'already_used') throw authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    if (next.error) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    const user = await store.userById(next.userId);
    return sessionJson(user, next.sessionId, next.refreshToken);
  }

  async function updateUser(req) {
    const { user, sessionId } = await caller(req);
    const body = await jsonBody(req);
    if (body.email !== undefined || body.phone !== undefined) {
      throw authError(422, 'validation_failed', 'Only the password can be changed here');
    }
    if (body.password === undefined) return userJson(user);
    if (typeof body.password !== 'string' || body.password.length < MIN_PASSWORD_LENGTH) {
      throw authError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`, {
        weak_password: { reasons: ['length'] },
      });
    }
    if (await verifyPassword(body.password, user.password_hash)) {
      throw authError(422, 'same_password', 'New password should be different from the old password.');
    }
    return userJson(await store.setPassword(user.id, body.password, sessionId));
  }

  return async function route(req, res, path, url) {
    const reply = (status, body) => send(res, status, body, API_VERSION);
    if (req.method === 'POST' && path === '/token') {
      const grant = url.searchParams.get('grant_type');
      if (grant === 'password') return reply(200, await passwordGrant(req));
      if (grant === 'refresh_token') return reply(200, await refreshGrant(req));
      throw authError(400, 'validation_failed', 'unsupported_grant_type');
    }
    if (req.method === 'GET' && path === '/user') return reply(200, userJson((await caller(req)).user));
    if (req.method === 'PUT' && path === '/user') return reply(200, await updateUser(req));
    if (req.method === 'POST' && path === '/logout') {
      const scope = url.searchParams.get('scope') ?? 'global';
      if (!['global', 'local', 'others'].includes(scope)) throw authError(400, 'validation_failed', 'Unsupported logout scope');
      const { user, sessionId } = await caller(req);
      await store.endSessions(user.id, sessionId, scope);
      return reply(204);
    }
    throw authError(404, 'not_found', 'Not found');
  };
}
