#!/usr/bin/env bash
# Sets up, builds, installs into the build folder and starts Corvane with the stand-in
# analysis server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
cmake --install "$build" --prefix "$build/install" >/dev/null

exec "$build/install/bin/corvane" "$@"
