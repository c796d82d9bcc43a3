#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt that is not installed yet, and
# with --test-tools also the npm packages the tests run inside the page (into .cache/test-npm,
# with the machine's Node.js and npm, which Debian's npm package conflicts with). Idempotent and non-interactive; needs root (or sudo) only when a Debian
# package is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test_tools=false
[ "${1:-}" = "--test-tools" ] && test_tools=true

# The accessibility checker the window tests run in the page, at a fixed version.
install_test_tools() {
  local prefix="$here/../.cache/test-npm"
  if [ ! -f "$prefix/node_modules/axe-core/axe.min.js" ]; then
    if ! command -v npm >/dev/null 2>&1; then
      echo "error: the window tests need npm (Node.js) to install axe-core" >&2
      exit 1
    fi
    mkdir -p "$prefix"
    npm install --prefix "$prefix" --no-audit --no-fund --no-save --loglevel=error axe-core@4.10.2
  fi
}
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed 's/\s*#.*//' | grep -v '^\s*$')

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  if $test_tools; then install_test_tools; fi
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  echo "Root rights are needed to install packages; asking sudo."
  sudo=(sudo)
else
  echo "error: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
if $test_tools; then install_test_tools; fi
