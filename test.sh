#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

BUILD_DIR="${BUILD_DIR:-build}"
tavrin_install_packages
tavrin_build "$BUILD_DIR"

# Qt WebEngine will not start as root with its sandbox on; tests run as root in CI.
export QTWEBENGINE_DISABLE_SANDBOX=1
run_ctest() { ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"; }
if [ -z "${DISPLAY:-}" ]; then
  export -f run_ctest
  export BUILD_DIR
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c 'run_ctest "$@"' _ "$@"
else
  run_ctest "$@"
fi
