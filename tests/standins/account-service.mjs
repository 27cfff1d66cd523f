#!/usr/bin/env node
// A loopback stand-in for the hosted account service's HTTP interface: the part of the
// account API (/auth/v1) and of the table API (/rest/v1) that the interface's client
// library uses, backed by a PostgreSQL that holds the project's migrations. Access
// tokens are HS256 tokens signed with a secret made for each run; the publishable key
// is made for each run too.
//
//   import { startAccountService } from './account-service.mjs';
//   const svc = await startAccountService({ pgUrl });   // { url, anonKey, close, createUser }
//
// As a program (for trying the app locally; the database URL from CORVELLA_TEST_PG_URL,
// as scripts/with-postgres.sh sets it):
//
//   account-service.mjs [--port N] [-- CMD ARGS...]
//
// creates the account CORVELLA_DEMO_EMAIL / CORVELLA_DEMO_PASSWORD, prints the settings
// that point the app at the service, and serves until interrupted; with a command, runs it
// with those settings in its environment and stops when it ends.
import { createServer } from 'node:http';
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { spawn } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import pg from 'pg';
import { HttpError, send, sendPreflight } from './account/http.mjs';
import { AccountStore, setUpAccountSchema } from './account/users.mjs';
import { authRoutes } from './account/auth-routes.mjs';
import { loadCatalog, restRoutes } from './account/rest-routes.mjs';

const PUBLISHABLE_PREFIX = 'sb_publishable_';

/** A publishable key in the service's format: 46 characters. */
function makePublishableKey() {
  return (
    PUBLISHABLE_PREFIX +
    randomBytes(24)
      .toString('base64url')
      .slice(0, 46 - PUBLISHABLE_PREFIX.length)
  );
}

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

function urlAs(pgUrl, user) {
  const u = new URL(pgUrl);
  u.username = user;
  u.password = '';
  return u.toString();
}

/**
 * Starts the stand-in on 127.0.0.1.
 * @param options.pgUrl  a role that owns the schema (the stand-in adds its own account
 *                       tables); table requests log in as "authenticator" on the same server
 * @param options.port   0 (default) for any free port
 * @param options.accessTokenLifetime  seconds an access token lives (default 3600)
 * @param options.now    the service's clock in seconds (default: the real one); tests move
 *                       it forward to expire tokens
 */
export async function startAccountService({ pgUrl, port = 0, accessTokenLifetime = 3600, now = () => Date.now() / 1000 } = {}) {
  if (!pgUrl) throw new Error('startAccountService needs pgUrl');
  const adminPool = new pg.Pool({ connectionString: pgUrl, max: 4 });
  const apiPool = new pg.Pool({ connectionString: urlAs(pgUrl, 'authenticator'), max: 4 });
  // A server that goes away makes idle connections fail; requests then answer with errors.
  adminPool.on('error', () => {});
  apiPool.on('error', () => {});

  let catalog;
  try {
    await setUpAccountSchema(adminPool);
    catalog = await loadCatalog(adminPool);
  } catch (err) {
    await Promise.allSettled([adminPool.end(), apiPool.end()]);
    throw err;
  }

  const secret = randomBytes(32);
  const anonKey = makePublishableKey();
  const store = new AccountStore(adminPool);
  let auth;
  let rest;

  const server = createServer(async (req, res) => {
    try {
      if (req.method === 'OPTIONS') return sendPreflight(req, res);
      const url = new URL(req.url, 'http://stand-in');
      const key = req.headers.apikey ?? url.searchParams.get('apikey');
      if (!key) {
        throw new HttpError(401, {
          message: 'No API key found in request',
          hint: 'No `apikey` request header or url param was found.',
        });
      }
      if (!sameText(key, anonKey)) {
        throw new HttpError(401, {
          message: 'Invalid API key',
          hint: 'Double check your Supabase `anon` or `service_role` API key.',
        });
      }
      if (url.pathname.startsWith('/auth/v1/')) return await auth(req, res, url.pathname.slice('/auth/v1'.length), url);
      if (url.pathname.startsWith('/rest/v1/')) return await rest(req, res, url.pathname.slice('/rest/v1'.length), url);
      throw new HttpError(404, { message: 'no Route matched with those values' });
    } catch (err) {
      if (res.headersSent) return res.destroy();
      if (err instanceof HttpError) return send(res, err.status, err.body, err.headers);
      return send(res, 500, { code: 'unexpected_failure', message: 'Unexpected failure' });
    }
  });
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  auth = authRoutes({ store, secret, issuer: `${url}/auth/v1`, now, accessTokenLifetime });
  rest = restRoutes({ pool: apiPool, catalog, secret, anonKey, now });

  return {
    url,
    anonKey,
    /** Creates an account; gives { id, email }. */
    async createUser(email, password) {
      const u = await store.createUser(email, password);
      return { id: u.id, email: u.email };
    },
    async close() {
      await new Promise((resolve) => {
        server.close(resolve);
        for (const s of sockets) s.destroy();
      });
      await Promise.allSettled([adminPool.end(), apiPool.end()]);
    },
  };
}

async function main(argv) {
  const dash = argv.indexOf('--');
  const options = dash === -1 ? argv : argv.slice(0, dash);
  const command = dash === -1 ? [] : argv.slice(dash + 1);
  let port = 0;
  for (let i = 0; i < options.length; i++) {
    if (options[i] === '--port' && /^\d+$/.test(options[i + 1] ?? '')) port = Number(options[++i]);
    else {
      process.stderr.write('usage: account-service.mjs [--port N] [-- CMD ARGS...]\n');
      return 64;
    }
  }
  const pgUrl = process.env.CORVELLA_TEST_PG_URL;
  if (!pgUrl) {
    process.stderr.write('account-service: CORVELLA_TEST_PG_URL is not set (run it under scripts/with-postgres.sh)\n');
    return 64;
  }
  const email = process.env.CORVELLA_DEMO_EMAIL || 'demo@corvella.test';
  const password = process.env.CORVELLA_DEMO_PASSWORD || 'corvella-demo';

  const svc = await startAccountService({ pgUrl, port });
  await svc.createUser(email, password);
  const settings = { CORVELLA_SUPABASE_URL: svc.url, CORVELLA_SUPABASE_KEY: svc.anonKey };

  if (command.length > 0) {
    const child = spawn(command[0], command.slice(1), { stdio: 'inherit', env: { ...process.env, ...settings } });
    const forward = (signal) => child.kill(signal);
    process.on('SIGINT', forward);
    process.on('SIGTERM', forward);
    const status = await new Promise((resolve) => {
      child.on('error', () => resolve(127));
      child.on('exit', (code, signal) => resolve(code ?? (signal ? 128 + 15 : 1)));
    });
    await svc.close();
    return status;
  }

  process.stdout.write(
    `Account service stand-in at ${svc.url} (account ${email}; its password is CORVELLA_DEMO_PASSWORD, ` +
      `"corvella-demo" unless set). Point the app at it with:\n\n` +
      Object.entries(settings)
        .map(([k, v]) => `export ${k}=${v}\n`)
        .join('') +
      '\nthen start it (make run) from that shell. Ctrl+C stops the service.\n',
  );
  await new Promise((resolve) => {
    process.once('SIGINT', resolve);
    process.once('SIGTERM', resolve);
  });
  await svc.close();
  return 0;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  main(process.argv.slice(2)).then(
    (status) => process.exit(status),
    (err) => {
      process.stderr.write(`account-service: ${err.message}\n`);
      process.exit(1);
    },
  );
}
