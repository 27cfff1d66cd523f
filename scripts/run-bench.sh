#!/usr/bin/env bash
# Every benchmark. Each prints its own figures and ratios; all run even when one
# misses its goal, and the exit status says whether any did.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
status=0
# The app at rest first, while the machine is quiet: the file benchmarks below leave
# writeback and page-cache work behind them for a while.
echo "== app start-up"
scripts/with-xvfb.sh env QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP="$PWD/$build_dir/bin/corvella" \
  node bench/app_startup.mjs || status=1
echo "== app at rest (CPU)"
scripts/with-xvfb.sh env QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP="$PWD/$build_dir/bin/corvella" \
  node bench/idle_cpu.mjs || status=1
for b in "$build_dir"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
echo "== interface"
(cd ui && npm run --silent bench) || status=1
echo "== telemetry log page"
scripts/with-keyring.sh scripts/with-xvfb.sh env QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP="$PWD/$build_dir/bin/corvella" \
  node bench/telemetry_page.mjs || status=1
echo "== streamed answer on screen"
scripts/with-keyring.sh scripts/with-xvfb.sh env QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP="$PWD/$build_dir/bin/corvella" \
  node bench/stream_first_text.mjs || status=1
exit $status
