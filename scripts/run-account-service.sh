#!/usr/bin/env bash
# Local try-out of the account features without a hosted project: a private PostgreSQL
# holding the project's migrations, and the loopback stand-in of the hosted account
# service in front of it, with one account.
#
#   scripts/run-account-service.sh            prints the two settings to export before
#                                             starting the app; serves until Ctrl+C
#   scripts/run-account-service.sh CMD ARGS   runs CMD with those settings in its
#                                             environment; stops when CMD ends
#
# The account is CORVELLA_DEMO_EMAIL (default demo@corvella.test) with the password
# CORVELLA_DEMO_PASSWORD (default corvella-demo); the service listens on 127.0.0.1 at
# CORVELLA_ACCOUNT_SERVICE_PORT (default 54321). Everything is thrown away at the end,
# and the publishable key is new on every start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ -d "$root/tests/standins/node_modules/pg" ] || bash "$root/scripts/install-deps.sh"
args=(--port "${CORVELLA_ACCOUNT_SERVICE_PORT:-54321}")
[ $# -gt 0 ] && args+=(-- "$@")
exec "$root/scripts/with-postgres.sh" node "$root/tests/standins/account-service.mjs" "${args[@]}"
