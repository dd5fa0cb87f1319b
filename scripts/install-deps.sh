#!/usr/bin/env bash
# Installs, from Debian packages, everything the build and the tests need, and the packages
# named as arguments (tools such as the fuzzers' compiler).
# Idempotent: when every package is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool dbus dbus-x11 x11-utils imagemagick
  procps desktop-file-utils appstream dpkg-dev file
  chromium
  g++-mingw-w64-x86-64-posix wine wine64
  "$@"
)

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
