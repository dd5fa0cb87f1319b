#!/usr/bin/env bash
# Installs, from Debian packages, what building and running Corvane needs; with --tests also
# what the tests, benchmarks and packaging checks need; and any package named as an argument
# (tools such as the fuzzers' compiler). With --tests, also the source of Debian's cpp-httplib
# (the same version as its package) in /usr/local/src/cpp-httplib, for the Windows build of the
# stand-in server: the package holds a split header that needs its Linux library.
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
  g++-mingw-w64-x86-64-posix wine wine64 nsis
)
with_tests=false
for argument in "$@"; do
  if [ "$argument" = --tests ]; then
    packages+=("${test_packages[@]}")
    with_tests=true
  else
    packages+=("$argument")
  fi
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

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
httplib_source=/usr/local/src/cpp-httplib
if $with_tests && [ ! -f "$httplib_source/httplib.h" ]; then
  echo "Fetching the source of Debian's cpp-httplib"
  list=/etc/apt/sources.list.d/corvane-deb-src.sources
  if [ ! -f "$list" ]; then
    "${sudo_cmd[@]}" tee "$list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  work=$(mktemp -d)
  # Debian's patches applied; the version that matches the installed package.
  version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
  (cd "$work" && apt-get source -qq "cpp-httplib=$version" >/dev/null 2>&1)
  "${sudo_cmd[@]}" mkdir -p "$httplib_source"
  "${sudo_cmd[@]}" cp "$work"/cpp-httplib-*/httplib.h "$work"/cpp-httplib-*/LICENSE "$httplib_source/"
  rm -rf "$work"
fi
