#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL server that holds the hosted account
# service's schema: the test bootstrap (roles anon, authenticated, authenticator; auth.uid())
# and then every migration under supabase/migrations, in name order.
#
#   scripts/with-postgres.sh CMD [ARGS...]
#
# The server lives in a fresh temporary folder, listens only on a Unix socket in that
# folder, and is stopped and the folder removed however the command ends. The command
# sees PGHOST, PGPORT, PGUSER, PGDATABASE and CORVELLA_TEST_PG_URL (a connection URL
# for the server's superuser). The exit status is the command's.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 64
fi

root="$(cd "$(dirname "$0")/.." && pwd)"

pg_bin=""
for dir in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
  if [ -x "$dir/pg_ctl" ] && [ -x "$dir/initdb" ]; then pg_bin="$dir"; break; fi
done
if [ -z "$pg_bin" ]; then
  echo "with-postgres: PostgreSQL server binaries not found (install the postgresql package)" >&2
  exit 69
fi

# PostgreSQL refuses to run as root: the server then runs as the postgres user, from a
# folder it may enter (the caller's may be closed to it).
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then (cd "$scratch" && runuser -u postgres -- "$@"); else "$@"; fi
}

scratch="$(mktemp -d "${TMPDIR:-/tmp}/corvella-pg.XXXXXX")"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$scratch"
data="$scratch/data"
port="${CORVELLA_TEST_PG_PORT:-55432}"
started=""

cleanup() {
  if [ -n "$started" ]; then
    as_owner "$pg_bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The socket folder is private to the server's user (and root), so trusting local
# connections lets no one else in.
as_owner "$pg_bin/initdb" -D "$data" -U postgres --auth=trust -E UTF8 --no-locale --no-sync \
  >"$scratch/initdb.out" 2>&1 || { cat "$scratch/initdb.out" >&2; exit 70; }

started=1
if ! as_owner "$pg_bin/pg_ctl" -D "$data" -l "$scratch/server.log" -w -t 60 \
     -o "-k $scratch -p $port -c listen_addresses= -c timezone=UTC -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
     start >/dev/null; then
  echo "with-postgres: the server did not start" >&2
  cat "$scratch/server.log" >&2 || true
  exit 70
fi

export PGHOST="$scratch" PGPORT="$port" PGUSER=postgres PGDATABASE=postgres
export CORVELLA_TEST_PG_URL="postgresql://postgres@localhost:$port/postgres?host=$scratch"

schema_files=("$root/tests/accounts/bootstrap.sql")
for f in "$root"/supabase/migrations/*.sql; do schema_files+=("$f"); done
psql_args=(-X -q -v ON_ERROR_STOP=1)
for f in "${schema_files[@]}"; do psql_args+=(-f "$f"); done
psql "${psql_args[@]}" >/dev/null

# The command runs as a child so that a TERM or Ctrl+C reaching this script is passed
# on to it (a background child ignores SIGINT, hence TERM); the server is stopped once
# the command has ended.
"$@" 0<&0 &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM
while kill -0 "$child" 2>/dev/null; do wait "$child" || true; done
status=0
wait "$child" || status=$?
exit "$status"
