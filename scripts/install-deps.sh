#!/usr/bin/env bash
# Installs, from Debian packages, what building and running Corvane needs; with --tests also
# what the tests, benchmarks and packaging checks need; and any package named as an argument
# (tools such as the fuzzers' compiler).
# Idempotent: when every package is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
)
test_packages=(
  clang-format libgtest-dev libgmock-dev
  xvfb xauth xdotool dbus dbus-x11 x11-utils imagemagick procps iproute2
  desktop-file-utils appstream dpkg-dev file lintian
  chromium
  g++-mingw-w64-x86-64-posix wine wine64
)
for argument in "$@"; do
  if [ "$argument" = --tests ]; then packages+=("${test_packages[@]}"); else packages+=("$argument"); fi
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
