#!/usr/bin/env bash
# Launches the app. Without a display it runs under a private Xvfb server (useful to
# check that it starts; nothing is visible then).
set -euo pipefail
app="$1"
# Qt WebEngine refuses to run its sandbox as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running Corvella under a private Xvfb server (Ctrl+C to stop)." >&2
  exec "$(dirname "$0")/with-xvfb.sh" "$app"
fi
exec "$app"
