#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints a table and writes a JSON file under build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
build=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
mkdir -p "$build/bench"
"$build/bench/corvane_integrity_bench" "${INTEGRITY_MIB:-512}" "${INTEGRITY_RUNS:-5}" "$build/bench/integrity.json"
"$build/bench/corvane_api_bench" "$build/tools/analysis-server/$(basename "$build"/tools/analysis-server/corvane_backend-*)" \
  "${API_REQUESTS:-200}" "$build/bench/api.json"
tests/gui/run-with-display.sh "$build/bench/corvane_bridge_bench" "${BRIDGE_RUNS:-5}" "$build/bench/bridge.json"
# Start-up, hand-over and memory run the installed layout, with the stand-in server beside it.
cmake --install "$build" --prefix "$build/bench-install" >/dev/null
tests/gui/run-with-display.sh "$build/bench/corvane_startup_bench" "$build/bench-install/bin/corvane" \
  "$build/bench/corvane_minimal_webview" public/splash.html "${STARTUP_RUNS:-5}" "$build/bench/startup.json"
