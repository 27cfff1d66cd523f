#!/usr/bin/env bash
# Proves the Debian package on this machine, as root: builds it, runs lintian (errors
# fail) and desktop-file-validate, installs it with apt-get, runs corvella-cli and the app
# from the PATH (the app under a private Xvfb and keyring, until it takes its toolbar
# size), then purges it and checks that nothing it installed is left.
#
#   scripts/check-package.sh [BUILD_DIR]      (make package-check)
#
# It installs and removes the package `corvella` system-wide, so it refuses to run where
# that package is already installed, and it is not part of make test.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build}"

if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: run as root (it installs and removes the package)" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' corvella 2>/dev/null | grep -q "install ok installed"; then
  echo "check-package: corvella is already installed; remove it first (apt-get remove --purge corvella)" >&2
  exit 1
fi

step() { printf '\n== %s\n' "$*"; }
fail() { echo "check-package: FAILED: $*" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/corvella-package-check.XXXXXX")"
installed=0
cleanup() {
  # A failure half-way must not leave the package on the system.
  if [ "$installed" = 1 ]; then apt-get remove --purge -y -qq corvella >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step "build"
rm -f "$build"/corvella_*.deb
make --no-print-directory package BUILD_DIR="$build"
debs=("$build"/corvella_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one corvella_*.deb in $build"
deb="$(realpath "${debs[0]}")"
echo "$deb: $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

step "lintian"
lintian_status=0
lintian_out="$(lintian --fail-on error --display-info "$deb" 2>&1)" || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"
echo "lintian: no errors"

step "desktop-file-validate"
dpkg-deb -x "$deb" "$scratch/tree"
desktops=("$scratch"/tree/usr/share/applications/*.desktop)
[ -f "${desktops[0]}" ] || fail "the package holds no desktop entry"
for d in "${desktops[@]}"; do
  out="$(desktop-file-validate "$d" 2>&1)" || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  echo "${d#"$scratch"/tree}: clean"
done

step "install"
# Which directories exist already: after the purge, every path the package listed
# must be gone except those.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | grep -vx '/' \
  | while read -r p; do [ -e "$p" ] && echo "$p"; done | sort >"$scratch/existing-before" || true
export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get install -y -qq "$deb" >"$scratch/apt-install.log" 2>&1 || { cat "$scratch/apt-install.log"; fail "apt-get install"; }
dpkg-query -W -f='${Package} ${Version} ${Status}\n' corvella
dpkg -L corvella | grep -vx '/\.' | sort >"$scratch/listed"
echo "$(wc -l <"$scratch/listed") paths listed by dpkg -L"

step "corvella-cli from the PATH"
cli="$(command -v corvella-cli)" || fail "corvella-cli is not on the PATH"
[ "$cli" = /usr/bin/corvella-cli ] || fail "corvella-cli resolves to $cli"
ports="$(cd / && corvella-cli default_blocked_ports)" || fail "corvella-cli default_blocked_ports exited with $?"
echo "corvella-cli default_blocked_ports -> $ports"
jq -e 'type == "array" and length > 0 and all(.[]; type == "number")' <<<"$ports" >/dev/null \
  || fail "default_blocked_ports did not answer a list of ports"

step "corvella from the PATH under Xvfb"
app="$(command -v corvella)" || fail "corvella is not on the PATH"
[ "$app" = /usr/bin/corvella ] || fail "corvella resolves to $app"

# Runs inside the private display and keyring: starts the app by name and waits for its
# window to take the toolbar width (the 1920-pixel test screen less the margin, capped:
# 1180) from the 720-pixel window it opens with.
app_takes_toolbar_size() {
  local log="$1" line="" geometry="" pid status=1
  corvella >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || break
    line="$(xwininfo -root -tree 2>/dev/null | grep -F '"Corvella": ("corvella"' | head -n1 || true)"
    geometry="$(grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' <<<"$line" | head -n1 || true)"
    if [[ "$geometry" == 1180x* ]]; then status=0; break; fi
    sleep 0.1
  done
  if [ "$status" = 0 ]; then
    echo "window \"Corvella\": $geometry (toolbar width 1180 on the 1920x1080 screen)"
  else
    echo "the app's window did not take the toolbar width (last seen: ${geometry:-no window})" >&2
    cat "$log" >&2
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return "$status"
}
export -f app_takes_toolbar_size
QTWEBENGINE_DISABLE_SANDBOX=1 "$root/scripts/with-keyring.sh" "$root/scripts/with-xvfb.sh" \
  bash -c 'app_takes_toolbar_size "$1"' _ "$scratch/app.log" || fail "the installed app did not start as it should"

step "remove"
apt-get remove --purge -y -qq corvella >"$scratch/apt-remove.log" 2>&1 || { cat "$scratch/apt-remove.log"; fail "apt-get remove --purge"; }
installed=0
dpkg-query -W -f='${Status}' corvella 2>/dev/null | grep -q "install ok installed" && fail "corvella is still installed"
left=()
while read -r p; do
  if [ -e "$p" ] || [ -L "$p" ]; then
    grep -qxF "$p" "$scratch/existing-before" || left+=("$p")
  fi
done <"$scratch/listed"
if [ "${#left[@]}" -gt 0 ]; then
  printf '  left behind: %s\n' "${left[@]}" >&2
  fail "${#left[@]} path(s) of the package are left after the purge"
fi
echo "nothing of the package is left ($(wc -l <"$scratch/listed") paths checked)"

printf '\npackage check: OK\n'
