#!/usr/bin/env bash
# Builds the client, the portal and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc) in build-asan/ and runs every test there,
# under Xvfb when there is no display. Slower than ./test.sh; run it by hand.
#
#   scripts/sanitize.sh              # everything
#   scripts/sanitize.sh -R portal    # arguments go to ctest
#
# Any report from our code fails the run. scripts/sanitize/ names what the
# sanitizers report inside Qt and the libraries under it, never our code.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

tavrin_install_packages
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

supp="$PWD/scripts/sanitize"
export QTWEBENGINE_DISABLE_SANDBOX=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
else
  ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
fi
