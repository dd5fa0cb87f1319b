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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
Corvane is built and installed in $build/install, but this session has no display.
On a machine without one, run it on a virtual display:
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- $build/install/bin/corvane
MSG
  exit 1
fi
exec "$build/install/bin/corvane" "$@"
