#!/usr/bin/env bash
# Sets up, builds and runs every test. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
# The core and its tests under AddressSanitizer + UndefinedBehaviorSanitizer, and under
# ThreadSanitizer (the start-up thread against the close handler).
for sanitizers in address,undefined thread; do
  sanitizer_build="build-sanitize-${sanitizers%%,*}"
  cmake -S . -B "$sanitizer_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SHELL_BACKEND=none \
    -DBUILD_TESTING=ON -DCORVANE_WARNINGS_AS_ERRORS=ON -DCORVANE_SANITIZE="$sanitizers" >/dev/null
  cmake --build "$sanitizer_build"
  ctest --test-dir "$sanitizer_build" --output-on-failure -j "$(nproc)"
done

# The Windows side cross-built with MinGW-w64 and run under Wine: the core and its tests, and
# (where the .NET SDK can restore the WebView2 SDK from NuGet) corvane.exe and the tests of the
# Windows application around its web view, whose windows need a display.
windows_build=${CORVANE_WINDOWS_BUILD_DIR:-build-windows}
cmake -S . -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DCORVANE_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$windows_build"
export WINEPREFIX="$PWD/$windows_build/wine" WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1
# Wine's desktop process keeps the display it was started with: none may be left from the
# prefix's creation when the tests start on theirs.
wineserver -k 2>/dev/null || true
wineserver -w
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ctest --test-dir "$windows_build" --output-on-failure

build=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DCORVANE_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build"
# Everything runs on one private virtual display with its own D-Bus session; tests that
# open windows (and so use the keyboard, port 8001 and the server's file names) take turns
# through one CTest resource lock.
tests/gui/run-with-display.sh ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
