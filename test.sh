#!/usr/bin/env bash
# Builds everything and runs every test, in four stages:
#
#   build    build/ with warnings as errors, every test, the rooms' arrows and
#            the facts the documents repeat (scripts/check_rooms.sh,
#            scripts/check_docs.sh), the Debian package (scripts/check_package.sh)
#   asan     build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer:
#            any finding fails the run
#   fuzz     build-fuzz/: the libFuzzer harnesses, built with clang, a short
#            run each; a finding fails the run
#   windows  build-windows/: cross-built with MinGW-w64, tested under wine
#            (scripts/windows.sh)
#   tsan     build-tsan/ with ThreadSanitizer: the tests whose code runs
#            threads (the window's, the runner's, the transfers', the
#            operations', the link's); any finding fails the run. Only when
#            named: not in the bare run.
#
#   ./test.sh            every stage but tsan, in this order
#   ./test.sh asan fuzz  only these
set -euo pipefail
cd "$(dirname "$0")"

stages=(build asan fuzz windows)
extra_stages=(tsan)  # run only when named
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${stages[@]}")
for stage in "${wanted[@]}"; do
  case " ${stages[*]} ${extra_stages[*]} " in
    *" $stage "*) ;;
    *) echo "test.sh: no stage '$stage' (stages: ${stages[*]} ${extra_stages[*]})" >&2; exit 2 ;;
  esac
done

# Errors in the order they happen, beside the output that led to them, for
# a log that keeps only standard output.
exec 2>&1
bash scripts/setup.sh test
jobs=$(nproc)

stage_build() {
  echo "== build/ (warnings are errors)"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_WERROR=ON >/dev/null
  cmake --build build -j "$jobs"
  (cd build && ctest --output-on-failure -j "$jobs")
  # CTest lists skipped tests without their reason.
  if [ -f build/vm/skipped ]; then cat build/vm/skipped; fi

  echo "== the rooms and the documents (build/)"
  bash scripts/check_rooms.sh build
  bash scripts/check_docs.sh build

  echo "== the Debian package (build/)"
  cmake --build build --target package
  bash scripts/check_package.sh build
}

stage_asan() {
  echo "== build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVA_WERROR=ON -DORVA_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  (
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    cd build-asan && ctest --output-on-failure -j "$jobs"
  )
}

stage_fuzz() {
  echo "== build-fuzz/ (libFuzzer harnesses, a short run each)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$jobs"
  (cd build-fuzz && ctest --output-on-failure -j "$jobs")
}

# The test binaries whose code runs threads, and run quickly.
tsan_tests=(app_tests jobs_tests transfer_tests ops_tests link_tests)

stage_tsan() {
  echo "== build-tsan/ (ThreadSanitizer: ${tsan_tests[*]})"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_WERROR=ON -DORVA_TSAN=ON \
        -DORVA_VM_TESTS=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
  (
    # A finding ends the test at once, so that CTest sees it fail.
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"
    cd build-tsan
    # Only the binaries built here have cases; the others' placeholders
    # (<name>_NOT_BUILT) and the scripts' tests are left out.
    ctest --output-on-failure -j "$jobs" -E '_NOT_BUILT$|^check_licenses$'
  )
}

stage_windows() {
  echo "== build-windows/ (MinGW-w64, tests under wine)"
  bash scripts/windows.sh test
}

for stage in "${wanted[@]}"; do
  start=$SECONDS
  "stage_$stage"
  echo "== $stage: $((SECONDS - start)) s"
done
