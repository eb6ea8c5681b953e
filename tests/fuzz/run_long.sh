#!/usr/bin/env bash
# Runs every fuzz harness for longer than ./test.sh does, one after another:
#   tests/fuzz/run_long.sh [SECONDS]     (each harness; default 600)
# Builds build-fuzz/ first, as ./test.sh does. Inputs that reach new code are
# kept in build-fuzz/fuzz/corpus/<name>/ and carry over to the next run; an
# input that makes a harness fail is written to build-fuzz/fuzz/<name>-crash-*
# (or -leak-, -timeout-); run the harness with that file to see it again.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-600}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS each harness runs, default 600]" >&2
  exit 2
fi

bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
for source in tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  name=${name#fuzz_}
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="build-fuzz/fuzz/$name-")
  [ -f "tests/fuzz/$name.dict" ] && args+=(-dict="tests/fuzz/$name.dict")
  mkdir -p "build-fuzz/fuzz/corpus/$name"
  echo "== $name: $seconds s"
  if ! "build-fuzz/fuzz/fuzz_$name" "${args[@]}" "build-fuzz/fuzz/corpus/$name" "tests/fuzz/corpus/$name" \
       >"build-fuzz/fuzz/$name.log" 2>&1; then
    failed+=("$name")
    echo "   FAILED; see build-fuzz/fuzz/$name.log"
    grep -E "check failed|ERROR: |runtime error|Test unit written" "build-fuzz/fuzz/$name.log" | head -5 | sed 's/^/   /'
  else
    grep -E "^stat::(number_of_executed_units|new_units_added)" "build-fuzz/fuzz/$name.log" | sed 's/^/   /'
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Findings in: ${failed[*]}" >&2
  exit 1
fi
echo "No findings."
