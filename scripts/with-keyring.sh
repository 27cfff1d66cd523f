#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has an unlocked gnome-keyring as
# its Secret Service, with fresh data and runtime folders, and stops the keyring after.
#
#   scripts/with-keyring.sh CMD [ARGS...]
#
# The exit status is the command's. Nothing of the caller's own keyring is touched.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 64
fi

if [ -z "${CORVELLA_IN_KEYRING_SESSION:-}" ]; then
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/corvella-keyring.XXXXXX")"
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/data" "$scratch/runtime"
  chmod 0700 "$scratch/runtime"
  status=0
  CORVELLA_IN_KEYRING_SESSION=1 \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private bus from here on.
unset CORVELLA_IN_KEYRING_SESSION

secrets_owner_pid() {
  local owner
  owner="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
             org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets 2>/dev/null)" || return 1
  owner="$(echo "$owner" | tr -d '[:space:]')"
  [ -n "$owner" ] || return 1
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$owner" 2>/dev/null | awk '{print $NF}'
}

# An empty password would leave the daemon without a "login" collection, and every
# store would then fail; the password only guards this throw-away keyring.
printf %s "corvella-test-session" | gnome-keyring-daemon --unlock --components=secrets >/dev/null

daemon_pid=""
for _ in $(seq 1 100); do
  if daemon_pid="$(secrets_owner_pid)" && [ -n "$daemon_pid" ]; then
    break
  fi
  daemon_pid=""
  sleep 0.05
done
if [ -z "$daemon_pid" ]; then
  echo "with-keyring: the Secret Service did not appear on the private bus" >&2
  exit 70
fi

stop_daemon() {
  # The daemon does not end with the bus; stop it by the PID the bus reported.
  kill "$daemon_pid" 2>/dev/null || true
}
trap stop_daemon EXIT

status=0
"$@" || status=$?
exit "$status"
