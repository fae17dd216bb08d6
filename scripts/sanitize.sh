#!/usr/bin/env bash
# Builds the client, the portal and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc) in build-asan/ and runs every test there,
# under Xvfb when there is no display. Slower than ./test.sh; run it by hand.
#
#   scripts/sanitize.sh                       # everything
#   scripts/sanitize.sh -R portal             # arguments go to ctest
#   scripts/sanitize.sh -E 'tst_e2e|tst_installed'
#
# Any report from our code fails the run. What the sanitizers report inside
# the libraries under the client is suppressed by what it is, as named here
# and in scripts/sanitize/lsan.supp:
#  - every test: leaks inside Qt WebEngine, fontconfig, udev and D-Bus;
#  - tests labelled webengine (those that open the windows or start the
#    client, tst_installed and the end-to-end test among them):
#    new_delete_type_mismatch=0, as Chromium deletes an object through a base
#    of another size when a page goes away (~WebContentsAdapter);
#  - the end-to-end test: no leak check in the processes it starts, as the
#    client's D-Bus desktop integration leaks inside libdbus, which has no
#    frame pointers, so the leaks carry no stack to suppress them by. The
#    client's code is leak-checked by the other tests.
# Two more are kept away at their source, as no suppression can name them:
#  - tests on the offscreen platform run without OpenGL (cmake/Tavrin.cmake).
#    With a display, Qt WebEngine's start made them load Mesa's software driver
#    (swrast_dri.so), whose CPU detection keeps its L3 cache masks (one
#    128-byte realloc per cache, on AMD Zen) in a global of the driver; the
#    driver is unloaded when the display closes, before the leak check, so
#    the block is reported with no module to name;
#  - tavrin-portal is built without the vptr check (portal/CMakeLists.txt):
#    the check reads objects through a pipe, which a portal out of file
#    handles (as its tests make it) cannot open.
# The sanitizers make everything several times slower: TAVRIN_TIME_FACTOR
# (default 4) stretches the fixed waits of the tests.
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
export TAVRIN_TIME_FACTOR="${TAVRIN_TIME_FACTOR:-4}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
  else
    ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
  fi
}
failed=0
# The passes part by label, so that -R and -E given here only narrow them.
ASAN_OPTIONS="detect_leaks=1" run_ctest -LE webengine "$@" || failed=1
ASAN_OPTIONS="detect_leaks=1:new_delete_type_mismatch=0" run_ctest -L webengine -LE e2e "$@" || failed=1
ASAN_OPTIONS="detect_leaks=0:new_delete_type_mismatch=0" run_ctest -L e2e "$@" || failed=1
exit $failed
