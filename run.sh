#!/usr/bin/env bash
# Installs what is missing, builds, starts the local portal and the client.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

BUILD_DIR="${BUILD_DIR:-build}"
tavrin_install_packages
tavrin_build "$BUILD_DIR"

BIN="$BUILD_DIR/bin"
portal_pid=""
if [ -x "$BIN/tavrin-portal" ]; then
  "$BIN/tavrin-portal" &
  portal_pid=$!
  trap '[ -n "$portal_pid" ] && kill "$portal_pid" 2>/dev/null || true' EXIT
  sleep 0.5
fi
# Qt WebEngine refuses to run as root with its sandbox on.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
"$BIN/tavrinhub" "$@"
