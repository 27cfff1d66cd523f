// The stand-in's own account records: users with scrypt password hashes, sessions, and
// refresh tokens kept only as SHA-256 digests. They live in a schema of their own that
// the API roles cannot reach.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { hashPassword } from './passwords.mjs';

const SCHEMA_SQL = `
  create schema if not exists standin_auth;
  revoke all on schema standin_auth from public;
  create table if not exists standin_auth.users (
    id uuid primary key,
    email text not null,
    password_hash text not null,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    last_sign_in_at timestamptz
  );
  create unique index if not exists users_email_key on standin_auth.users (lower(email));
  create table if not exists standin_auth.sessions (
    id uuid primary key,
    user_id uuid not null references standin_auth.users (id) on delete cascade,
    created_at timestamptz not null default now()
  );
  create table if not exists standin_auth.refresh_tokens (
    token_hash text primary key,
    session_id uuid not null references standin_auth.sessions (id) on delete cascade,
    revoked boolean not null default false
  );`;

// Several stand-ins may share one database; creating the schema is serialised.
const SETUP_LOCK = 7_314_159;

export async function setUpAccountSchema(pool) {
  const client = await pool.connect();
  try {
    await client.query('begin');
    await client.query('select pg_advisory_xact_lock($1)', [SETUP_LOCK]);
    await client.query(SCHEMA_SQL);
    await client.query('commit');
  } catch (err) {
    await client.query('rollback').catch(() => {});
    throw err;
  } finally {
    client.release();
  }
}

const digest = (token) => createHash('sha256').update(token).digest('hex');
const USER_COLUMNS = 'id, email, password_hash, created_at, updated_at, last_sign_in_at';

export class AccountStore {
  constructor(pool) {
    this.pool = pool;
  }

  async createUser(email, password) {
    const { rows } = await this.pool.query(
      `insert into standin_auth.users (id, email, password_hash) values ($1, $2, $3) returning ${USER_COLUMNS}`,
      [randomUUID(), email, await hashPassword(password)],
    );
    return rows[0];
  }

  async userByEmail(email) {
    const { rows } = await this.pool.query(`select ${USER_COLUMNS} from standin_auth.users where lower(email) = lower($1)`, [
      email,
    ]);
    return rows[0] ?? null;
  }

  async userById(id) {
    const { rows } = await this.pool.query(`select ${USER_COLUMNS} from standin_auth.users where id = $1`, [id]);
    return rows[0] ?? null;
  }

  async markSignedIn(userId) {
    await this.pool.query('update standin_auth.users set last_sign_in_at = now() where id = $1', [userId]);
  }

  /** Sets the password and ends every session of the user but `keepSessionId`. */
  async setPassword(userId, password, keepSessionId) {
    const hash = await hashPassword(password);
    const client = await this.pool.connect();
    try {
      await client.query('begin');
      const { rows } = await client.query(
        `update standin_auth.users set password_hash = $2, updated_at = now() where id = $1 returning ${USER_COLUMNS}`,
        [userId, hash],
      );
      await client.query('delete from standin_auth.sessions where user_id = $1 and id <> $2', [userId, keepSessionId]);
      await client.query('commit');
      return rows[0] ?? null;
    } catch (err) {
      await client.query('rollback').catch(() => {});
      throw err;
    } finally {
      client.release();
    }
  }

  /** A new session for the user: { sessionId, refreshToken }. */
  async openSession(userId) {
    const sessionId = randomUUID();
    const refreshToken = randomBytes(32).toString('base64url');
    const client = await this.pool.connect();
    try {
      await client.query('begin');
      await client.query('insert into standin_auth.sessions (id, user_id) values ($1, $2)', [sessionId, userId]);
      await client.query('insert into standin_auth.refresh_tokens (token_hash, session_id) values ($1, $2)', [
        digest(refreshToken),
        sessionId,
      ]);
      await client.query('commit');
      return { sessionId, refreshToken };
    } catch (err) {
      await client.query('rollback').catch(() => {});
      throw err;
    } finally {
      client.release();
    }
  }

  /**
   * Spends a refresh token and gives its successor:
   * { sessionId, userId, refreshToken } or { error: 'not_found' | 'already_used' }.
   */
  async rotateRefreshToken(refreshToken) {
    const next = randomBytes(32).toString('base64url');
    const client = await this.pool.connect();
    try {
      await client.query('begin');
      const { rows } = await client.query(
        `select t.revoked, s.id as session_id, s.user_id from standin_auth.refresh_tokens t
         join standin_auth.sessions s on s.id = t.session_id where t.token_hash = $1 for update of t`,
        [digest(refreshToken)],
      );
      if (rows.length === 0 || rows[0].revoked) {
        await client.query('rollback');
        return { error: rows.length === 0 ? 'not_found' : 'already_used' };
      }
      await client.query('update standin_auth.refresh_tokens set revoked = true where token_hash = $1', [digest(refreshToken)]);
      await client.query('insert into standin_auth.refresh_tokens (token_hash, session_id) values ($1, $2)', [
        digest(next),
        rows[0].session_id,
      ]);
      await client.query('commit');
      return { sessionId: rows[0].session_id, userId: rows[0].user_id, refreshToken: next };
    } catch (err) {
      await client.query('rollback').catch(() => {});
      throw err;
    } finally {
      client.release();
    }
  }

  async sessionExists(sessionId, userId) {
    const { rowCount } = await this.pool.query('select 1 from standin_auth.sessions where id = $1 and user_id = $2', [
      sessionId,
      userId,
    ]);
    return rowCount > 0;
  }

  /** Ends sessions: 'local' this one, 'others' all but this one, 'global' all. */
  async endSessions(userId, sessionId, scope) {
    if (scope === 'global') {
      await this.pool.query('delete from standin_auth.sessions where user_id = $1', [userId]);
    } else {
      const op = scope === 'local' ? '=' : '<>';
      await this.pool.query(`delete from standin_auth.sessions where user_id = $1 and id ${op} $2`, [userId, sessionId]);
    }
  }
}
