#!/usr/bin/env bash
# Runs fuzz targets one after another, each for a fixed time at the lowest priority.
#   common/fuzz/run-fuzz.sh BUILD_DIR SECONDS [TARGET...]
# Each target grows its own corpus in BUILD_DIR/corpus/<target>, seeded from the
# checked-in seeds (<module>/fuzz/corpus/<target>); failing inputs land in
# BUILD_DIR/artifacts/ and the log in BUILD_DIR/fuzz-<target>.log. Prints one result
# line per target and exits non-zero when any target stopped on a finding.
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir="${1:?build folder}"
seconds="${2:?seconds per target}"
shift 2
# module:target:dictionary
all=(vault:env_parser:env telemetry:telemetry_line:telemetry telemetry:telemetry_log:telemetry
     host:telemetry_args:telemetry_args dispatch:model_list:model_list dispatch:model_answer:model_answer
     host:window_state:window_state net:url_parser:url)
# Scratch files of the file-reading targets go to memory when there is a tmpfs for it.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

mkdir -p "$build_dir/artifacts"
status=0
for entry in "${all[@]}"; do
  IFS=: read -r module target dict <<<"$entry"
  if [ $# -gt 0 ] && [[ " $* " != *" $target "* ]]; then continue; fi
  corpus="$build_dir/corpus/$target"
  mkdir -p "$corpus"
  seeds=("$module/fuzz/corpus/$target")
  # The URL target also starts from every input of the URL Standard's conformance cases.
  conformance=../shared/conformance/url/urltestdata.json
  if [ "$target" = url_parser ] && [ -f "$conformance" ]; then
    mkdir -p "$build_dir/seeds/url_parser"
    python3 - "$conformance" "$build_dir/seeds/url_parser" <<'PY'
import json, sys, os
for i, case in enumerate(c for c in json.load(open(sys.argv[1])) if isinstance(c, dict)):
    with open(os.path.join(sys.argv[2], f"case-{i:04d}"), "w", encoding="utf-8", errors="surrogatepass") as f:
        f.write(case["input"])
PY
    seeds+=("$build_dir/seeds/url_parser")
  fi
  log="$build_dir/fuzz-$target.log"
  # The log target runs tens of inputs a second: under the default slow ramp of input
  # lengths it would never reach logs of more than a few lines.
  extra=()
  [ "$target" = telemetry_log ] && extra=(-len_control=0)
  nice -n 19 "$build_dir/bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=25 \
    -print_final_stats=1 -dict="$module/fuzz/$dict.dict" -artifact_prefix="$build_dir/artifacts/$target-" \
    "${extra[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  [ $rc -ne 0 ] && status=1
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "$target: exit $rc, ${execs:-?} executions; ${done_line:-stopped early, see $log}"
done
exit $status
