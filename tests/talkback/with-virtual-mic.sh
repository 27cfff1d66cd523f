#!/usr/bin/env bash
# Runs a command against a private PulseAudio whose only source is a virtual
# microphone: a pipe source reading s16le, 16 kHz, mono from a FIFO. The command gets
# PULSE_SERVER and CORVELLA_VMIC_FIFO; whatever it writes into the FIFO is what the
# microphone hears. The server is stopped afterwards.
#
#   tests/talkback/with-virtual-mic.sh CMD [ARGS...]
set -euo pipefail

scratch="$(mktemp -d "${TMPDIR:-/tmp}/corvella-pulse.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/runtime" "$scratch/home"
chmod 0700 "$scratch/runtime"
cat >"$scratch/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$scratch/native
load-module module-pipe-source source_name=vmic file=$scratch/vmic format=s16le rate=16000 channels=1
set-default-source vmic
PA

# The server's own home and runtime folders keep it away from any other server.
HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" \
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --disable-shm=yes \
  -F "$scratch/server.pa" >"$scratch/server.log" 2>&1 &
server_pid=$!

export PULSE_SERVER="unix:$scratch/native"
for _ in $(seq 1 200); do
  if [ -p "$scratch/vmic" ] && HOME="$scratch/home" pactl list short sources 2>/dev/null | grep -q vmic; then
    break
  fi
  sleep 0.05
done
if ! HOME="$scratch/home" pactl list short sources 2>/dev/null | grep -q vmic; then
  echo "with-virtual-mic: the private PulseAudio did not start" >&2
  cat "$scratch/server.log" >&2
  exit 70
fi

status=0
CORVELLA_VMIC_FIFO="$scratch/vmic" "$@" || status=$?
exit "$status"
