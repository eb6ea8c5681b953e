#!/usr/bin/env bash
# Builds everything and runs every test: once in build/ with warnings as
# errors, where it also checks the rooms' arrows and the facts the documents
# repeat (scripts/check_rooms.sh, scripts/check_docs.sh) and builds the Debian
# package and checks it (scripts/check_package.sh); once in build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any finding fails the run; then builds the
# fuzz harnesses with clang in build-fuzz/ and runs each for a short time,
# where a finding fails the run too; last the Windows build, cross-built with
# MinGW-w64 into build-windows/ and tested under wine (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh test

jobs=$(nproc)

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

echo "== build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVA_WERROR=ON -DORVA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure -j "$jobs")

echo "== build-fuzz/ (libFuzzer harnesses, a short run each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
(cd build-fuzz && ctest --output-on-failure -j "$jobs")

echo "== build-windows/ (MinGW-w64, tests under wine)"
bash scripts/windows.sh test
