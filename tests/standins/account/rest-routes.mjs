// The table half of the service (/rest/v1/<table>): select with eq filters, insert and
// upsert (Prefer: resolution=…, on_conflict=…) and delete with eq filters, on the tables
// of the public schema. Each request is one transaction that runs as the caller: the
// verified claims go to request.jwt.claims and the role switches to anon or
// authenticated, so the tables' own grants and row-level security decide what happens.
//
// Identifiers are taken only from the catalog read at start-up and quoted; every value
// from the request travels as a query parameter.
import { HttpError, bearerToken, parseJson, readBody, send } from './http.mjs';
import { verifyJwt } from './jwt.mjs';

// Query parameters that are not filters.
const RESERVED = new Set(['select', 'on_conflict', 'columns', 'apikey']);
// Query parameters the real service understands and this one does not.
const UNSUPPORTED = new Set(['order', 'limit', 'offset', 'or', 'and', 'not']);

const quoteIdent = (name) => `"${name.replaceAll('"', '""')}"`;
const restError = (status, code, message, details = null, extra = {}) =>
  new HttpError(status, { code, details, hint: null, message }, extra);

/** Columns and primary-key columns of every table in public: Map(name -> { columns, key }). */
export async function loadCatalog(pool) {
  const { rows: columns } = await pool.query(
    `select c.relname as table_name, a.attname as column_name
     from pg_class c join pg_namespace n on n.oid = c.relnamespace
     join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
     where n.nspname = 'public' and c.relkind in ('r', 'p', 'v')
     order by c.relname, a.attnum`,
  );
  const { rows: keys } = await pool.query(
    `select c.relname as table_name, a.attname as column_name
     from pg_index i join pg_class c on c.oid = i.indrelid join pg_namespace n on n.oid = c.relnamespace
     join pg_attribute a on a.attrelid = c.oid and a.attnum = any (i.indkey)
     where i.indisprimary and n.nspname = 'public'
     order by c.relname, array_position(i.indkey::int2[], a.attnum)`,
  );
  const catalog = new Map();
  for (const r of columns) {
    if (!catalog.has(r.table_name)) catalog.set(r.table_name, { name: r.table_name, columns: [], key: [] });
    catalog.get(r.table_name).columns.push(r.column_name);
  }
  for (const r of keys) catalog.get(r.table_name)?.key.push(r.column_name);
  return catalog;
}

function knownColumn(table, name) {
  if (!table.columns.includes(name)) {
    throw restError(400, '42703', `column ${table.name}.${name} does not exist`);
  }
  return quoteIdent(name);
}

function parsePrefer(header) {
  const prefer = {};
  for (const part of String(header ?? '').split(',')) {
    const [k, v] = part.split('=').map((s) => s.trim());
    if (k) prefer[k] = v ?? '';
  }
  return prefer;
}

function selectList(table, param) {
  const names = (param ?? '*').split(',').map((s) => s.trim());
  return names.flatMap((n) => (n === '*' ? table.columns.map(quoteIdent) : [knownColumn(table, n)])).join(', ');
}

/** " where a = $1 and b = $2" from the eq filters, their values appended to `params`. */
function whereClause(table, searchParams, params) {
  const terms = [];
  for (const [key, value] of searchParams) {
    if (RESERVED.has(key)) continue;
    if (UNSUPPORTED.has(key)) throw restError(400, 'PGRST100', `"${key}" is not supported by this service`);
    const column = knownColumn(table, key);
    if (!value.startsWith('eq.')) {
      throw restError(400, 'PGRST100', `"failed to parse filter (${value})" (line 1, column 1)`, 'only eq filters are supported');
    }
    params.push(value.slice(3));
    terms.push(`${column} = $${params.length}`);
  }
  return terms.length ? ` where ${terms.join(' and ')}` : '';
}

// What the written rows look like to the caller, as one JSON text.
const AS_JSON = (cte) =>
  `select coalesce(json_agg(${cte}), '[]'::json)::text as body, (json_agg(${cte}) -> 0)::text as one, count(*)::int as n from ${cte}`;

function statusOf(code, role) {
  if (code === '42501') return role === 'anon' ? 401 : 403;
  if (code === '23503' || code === '23505') return 409;
  if (code === '42P01' || code === '42883') return 404;
  if (code === '25006') return 405;
  if (code.startsWith('08') || code.startsWith('53')) return 503;
  if (/^(22|23|42)/.test(code) || code === 'P0001' || code === '21000') return 400;
  return 500;
}

/**
 * @param ctx { pool (logs in as authenticator), catalog, secret, anonKey, now: () => seconds }
 * @returns (req, res, path, url) => Promise<void>, path relative to /rest/v1
 */
export function restRoutes(ctx) {
  const { pool, catalog, secret, anonKey, now } = ctx;

  function claimsOf(req) {
    const token = bearerToken(req);
    if (token === null || token === anonKey) return { role: 'anon' };
    const { payload, error } = verifyJwt(secret, token, now());
    const challenge = (description) => ({
      'WWW-Authenticate': `Bearer error="invalid_token", error_description="${description}"`,
    });
    if (error === 'expired') throw restError(401, 'PGRST303', 'JWT expired', null, challenge('JWT expired'));
    if (error) throw restError(401, 'PGRST301', 'JWSError JWSInvalidSignature', null, challenge('JWSError JWSInvalidSignature'));
    if (payload.role !== 'anon' && payload.role !== 'authenticated') {
      throw restError(401, 'PGRST301', 'JWT role is not allowed', null, challenge('JWT role is not allowed'));
    }
    return payload;
  }

  /** Runs `sql` as the caller; `check(result)` may still refuse it, which rolls it back. */
  async function asCaller(claims, sql, params, check = () => {}) {
    let client;
    try {
      client = await pool.connect();
    } catch {
      throw restError(503, 'PGRST000', 'Could not connect with the database');
    }
    let broken = false;
    try {
      await client.query('begin');
      await client.query("select set_config('request.jwt.claims', $1, true)", [JSON.stringify(claims)]);
      await client.query(claims.role === 'authenticated' ? 'set local role authenticated' : 'set local role anon');
      const result = await client.query(sql, params);
      check(result);
      await client.query('commit');
      return result;
    } catch (err) {
      await client.query('rollback').catch(() => (broken = true));
      if (err instanceof HttpError) throw err;
      if (typeof err.code === 'string' && /^[0-9A-Z]{5}$/.test(err.code)) {
        throw new HttpError(statusOf(err.code, claims.role), {
          code: err.code,
          details: err.detail ?? null,
          hint: err.hint ?? null,
          message: err.message,
        });
      }
      broken = true;
      throw restError(503, 'PGRST000', 'Could not connect with the database');
    } finally {
      client.release(broken);
    }
  }

  function writtenRows(res, status, result, wantsObject, prefer) {
    if (prefer.return !== 'representation')
      return send(res, status === 200 ? 204 : status, undefined, { 'Content-Range': '*/*' });
    return answerRows(res, status, result, wantsObject);
  }

  // Asking for one object makes any other number of rows an error, and the write is undone.
  const singleIfAsked = (wantsObject) => (result) => {
    const n = result.rows[0]?.n;
    if (wantsObject && n !== undefined && n !== 1) {
      throw restError(406, 'PGRST116', 'Cannot coerce the result to a single JSON object', `The result contains ${n} rows`);
    }
  };

  function answerRows(res, status, result, wantsObject, head = false) {
    const { body, one, n } = result.rows[0];
    const headers = { 'Content-Range': n > 0 ? `0-${n - 1}/*` : '*/*' };
    if (wantsObject) {
      return send(res, status, head ? undefined : one, {
        ...headers,
        'Content-Type': 'application/vnd.pgrst.object+json; charset=utf-8',
      });
    }
    return send(res, status, head ? undefined : body, headers);
  }

  return async function route(req, res, path, url) {
    const name = /^\/([^/]+)$/.exec(path)?.[1];
    const table = name === undefined ? undefined : catalog.get(decodeURIComponent(name));
    if (!table) {
      throw restError(404, 'PGRST205', `Could not find the table 'public.${name ?? ''}' in the schema cache`);
    }
    const claims = claimsOf(req);
    const prefer = parsePrefer(req.headers.prefer);
    const wantsObject = String(req.headers.accept ?? '').includes('application/vnd.pgrst.object+json');
    const target = `public.${quoteIdent(table.name)}`;
    const params = [];
    // The rows a write touched, in the columns the caller asked for (select=…).
    const representation = (sql) =>
      `with _written as (${sql} returning *), _out as (select ${selectList(table, url.searchParams.get('select'))} from _written) ${AS_JSON('_out')}`;

    if (req.method === 'GET' || req.method === 'HEAD') {
      const sql = `with _rows as (select ${selectList(table, url.searchParams.get('select'))} from ${target}${whereClause(
        table,
        url.searchParams,
        params,
      )}) ${AS_JSON('_rows')}`;
      return answerRows(
        res,
        200,
        await asCaller(claims, sql, params, singleIfAsked(wantsObject)),
        wantsObject,
        req.method === 'HEAD',
      );
    }

    if (req.method === 'POST') {
      const invalid = { code: 'PGRST102', details: null, hint: null, message: 'Empty or invalid json' };
      const body = parseJson(await readBody(req), invalid);
      const rows = Array.isArray(body) ? body : [body];
      if (rows.length === 0 || rows.some((r) => r === null || typeof r !== 'object' || Array.isArray(r))) {
        throw new HttpError(400, invalid);
      }
      const names = url.searchParams.has('columns')
        ? url.searchParams
            .get('columns')
            .split(',')
            .map((s) => s.trim().replace(/^"(.*)"$/, '$1'))
        : [...new Set(rows.flatMap((r) => Object.keys(r)))];
      if (names.length === 0) throw new HttpError(400, invalid);
      const columns = names.map((n) => knownColumn(table, n)).join(', ');
      params.push(JSON.stringify(rows));
      let sql = `insert into ${target} (${columns}) select ${columns} from json_populate_recordset(null::${target}, $1::json)`;
      const resolution = prefer.resolution;
      if (resolution === 'merge-duplicates' || resolution === 'ignore-duplicates') {
        const conflict = url.searchParams.has('on_conflict')
          ? url.searchParams
              .get('on_conflict')
              .split(',')
              .map((s) => knownColumn(table, s.trim()))
          : table.key.map(quoteIdent);
        if (conflict.length === 0) throw restError(400, 'PGRST100', 'on_conflict needs at least one column');
        sql +=
          resolution === 'merge-duplicates'
            ? ` on conflict (${conflict.join(', ')}) do update set ${names.map((n) => `${quoteIdent(n)} = excluded.${quoteIdent(n)}`).join(', ')}`
            : ` on conflict (${conflict.join(', ')}) do nothing`;
      }
      if (prefer.return === 'representation') sql = representation(sql);
      return writtenRows(res, 201, await asCaller(claims, sql, params, singleIfAsked(wantsObject)), wantsObject, prefer);
    }

    if (req.method === 'DELETE') {
      const where = whereClause(table, url.searchParams, params);
      if (!where) throw restError(400, '21000', 'DELETE requires a WHERE clause');
      let sql = `delete from ${target}${where}`;
      if (prefer.return === 'representation') sql = representation(sql);
      return writtenRows(res, 200, await asCaller(claims, sql, params, singleIfAsked(wantsObject)), wantsObject, prefer);
    }

    throw restError(405, 'PGRST117', `Unsupported HTTP method: ${req.method}`);
  };
}
