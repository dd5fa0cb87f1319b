#!/usr/bin/env bash
# Sets up, builds and runs every test. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
build=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
# Everything runs on one private virtual display with its own D-Bus session; tests that
# need port 8001 take turns through a CTest resource lock.
tests/gui/run-with-display.sh ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
