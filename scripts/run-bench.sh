#!/usr/bin/env bash
# Every benchmark. Each prints its own figures and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
for b in "$build_dir"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== interface"
(cd ui && npm run --silent bench)
echo "== app start-up"
scripts/with-xvfb.sh env QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP="$PWD/$build_dir/bin/corvella" \
  node bench/app_startup.mjs
