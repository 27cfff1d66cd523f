#!/usr/bin/env bash
# Installs every Debian and npm dependency of the project. Idempotent and quick when
# everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-multimedia-dev
  qtkeychain-qt6-dev libgl-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libicu-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils dbus gnome-keyring libsecret-tools
  fonts-liberation curl jq time
  postgresql
  pulseaudio pulseaudio-utils espeak-ng sox libssl-dev
  python3 dpkg-dev lintian desktop-file-utils
)
# Node.js: the machine's own when present (it brings npm); Debian's otherwise.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

npm_ci() {  # $1 = folder; reinstall only when the lock file changed
  local dir="$1" stamp="$1/node_modules/.corvella-lock-stamp"
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_ci ui
npm_ci tests/e2e
npm_ci tests/standins
npm_ci tests/accounts
npm_ci third_party
