#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one for SECONDS
# from its seed corpus. ./test.sh runs it for a few seconds a target.
#
#   scripts/fuzz.sh                   # 5 seconds each
#   scripts/fuzz.sh 1800              # half an hour each: the long run
#   scripts/fuzz.sh 600 fuzz_registry # one target
#
# New inputs a run finds go to build-fuzz/corpus/TARGET; an input that fails
# is saved as build-fuzz/crash-TARGET-* and the script fails. Copy it into
# fuzz/corpus/TARGET when the fault is mended: failed inputs stay there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

seconds="${1:-5}"
[ $# -gt 0 ] && shift
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"

tavrin_install_packages
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DTAVRIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

failed=0
for target in "${targets[@]}"; do
  exe="$BUILD_DIR/fuzz/$target"
  mkdir -p "$BUILD_DIR/corpus/$target"
  extra=()
  # Its connections are torn down across inputs, which the per-input leak
  # check takes for leaks and slows to a crawl; leaks are still checked at exit.
  [ "$target" = fuzz_portal ] && extra+=(-detect_leaks=0)
  log="$BUILD_DIR/$target.log"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "${extra[@]}" \
       -artifact_prefix="$BUILD_DIR/crash-$target-" "$BUILD_DIR/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz: $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)"
  else
    echo "fuzz: $target FAILED (log: $log)"
    grep -E 'ERROR|check failed|runtime error|SUMMARY' "$log" | head -20 || tail -20 "$log"
    failed=1
  fi
done
exit $failed
