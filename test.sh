#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test and every fuzz target
# briefly. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

BUILD_DIR="${BUILD_DIR:-build}"
tavrin_install_packages
scripts/check_includes.sh
tavrin_build "$BUILD_DIR"

# Qt WebEngine will not start as root with its sandbox on; tests run as root in CI.
export QTWEBENGINE_DISABLE_SANDBOX=1
run_ctest() { ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"; }
if [ -z "${DISPLAY:-}" ]; then
  # xvfb-run is a /bin/sh script, which drops exported bash functions.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
else
  run_ctest "$@"
fi

# Every fuzz target for a few seconds from its corpus, in a clang tree of its own.
scripts/fuzz.sh 5
