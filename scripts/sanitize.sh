#!/usr/bin/env bash
# Builds the client, the portal and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc) in build-asan/ and runs every test there,
# under Xvfb when there is no display. Slower than ./test.sh; run it by hand.
#
#   scripts/sanitize.sh              # everything
#   scripts/sanitize.sh -R portal    # arguments go to ctest
#
# Any report from our code fails the run. What the sanitizers report inside
# Qt WebEngine and the libraries under the client is suppressed, as named
# here and in scripts/sanitize/lsan.supp:
#  - every test: leaks inside Qt WebEngine, fontconfig, udev and D-Bus;
#  - tests labelled webengine (those that open the windows, and the end-to-end
#    test): new_delete_type_mismatch=0, as Chromium deletes an object through
#    a base of another size when a page goes away (~WebContentsAdapter);
#  - the end-to-end test: no leak check in the processes it starts, as the
#    client's D-Bus desktop integration leaks inside libdbus, which has no
#    frame pointers, so the leaks carry no stack to suppress them by. The
#    client's code is leak-checked by the other tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

tavrin_install_packages
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

export QTWEBENGINE_DISABLE_SANDBOX=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
  else
    ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
  fi
}
failed=0
ASAN_OPTIONS="detect_leaks=1" run_ctest -LE webengine "$@" || failed=1
ASAN_OPTIONS="detect_leaks=1:new_delete_type_mismatch=0" run_ctest -L webengine -E tst_e2e "$@" || failed=1
ASAN_OPTIONS="detect_leaks=0:new_delete_type_mismatch=0" run_ctest -R tst_e2e "$@" || failed=1
exit $failed
