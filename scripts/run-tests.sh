#!/usr/bin/env bash
# Every test: C++ (CTest), the interface (type check + Vitest), the real app end to
# end, and the hosted account service (access rules, stand-in, client library). Runs
# inside a private D-Bus session with an unlocked keyring, a private Xvfb and a private
# PostgreSQL holding the account service's migrations (CORVELLA_TEST_PG_URL).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -z "${CORVELLA_TEST_SESSION:-}" ]; then
  export CORVELLA_TEST_SESSION=1
  exec scripts/with-keyring.sh scripts/with-xvfb.sh scripts/with-postgres.sh "$0" "$build_dir"
fi

status=0
echo "== C++ formatting"
scripts/check-format.sh || status=1
echo "== C++ tests"
ctest --test-dir "$build_dir" --output-on-failure -j 2 || status=1
echo "== Interface tests"
(cd ui && npx tsc --noEmit -p tsconfig.json && npx eslint . && npx prettier --check . && npx vitest run) || status=1
echo "== End-to-end tests"
(cd tests/e2e && CORVELLA_APP="$PWD/../../$build_dir/bin/corvella" npm test) || status=1
echo "== Hosted account service"
(cd tests/accounts && npm test) || status=1
exit $status
