#!/usr/bin/env bash
# The checking pass (./test.sh --sanitize): builds build-sanitize/ with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (the first finding ends the program),
# runs the tests that need no web page and replays the fuzz seeds (CTest label
# "sanitize"), then fuzzes every target of fuzz/ for FUZZ_SECONDS seconds each (25 by
# default, 0 to skip). Exits non-zero on any failure or finding; arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build-sanitize
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWARNINGS_AS_ERRORS=ON -DFUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target sanitize-checks

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
(cd "$build" && ctest -L sanitize --output-on-failure --parallel "$(nproc)" "$@")

seconds=${FUZZ_SECONDS:-25}
if [ "$seconds" -gt 0 ]; then
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    # New inputs go to a scratch folder; the seeds in the repository stay as they are.
    scratch=$(mktemp -d)
    log="$build/fuzz/$name.log"
    echo "Fuzzing $name for $seconds s"
    if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix="$build/fuzz/$name-" "$scratch" "$corpus" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz_$name found a failing input; it is in $build/fuzz/ (log: $log)" >&2
      rm -rf "$scratch"
      exit 1
    fi
    grep -E '^Done|stat::number_of_executed_units' "$log" | tail -n 1 || true
    rm -rf "$scratch"
  done
fi
