#!/usr/bin/env bash
# Builds the tool into build/ and starts the window. Arguments go to the tool:
#   ./run.sh                     talk to a horn on USB
#   ./run.sh --simulate          use the simulated horn
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ORVA_USB
exec build/bin/ORVA_USB "$@"
