#!/usr/bin/env bash
# The Windows setup program under Wine, in a fresh prefix of its own:
#   silent install -> the files in place, the manifest's digest that of the installed server,
#   the Start menu shortcut and the uninstall entry, the missing runtime noted;
#   a running Corvane (its single-instance mutex held) -> the setup refuses and changes nothing;
#   a second silent install over the first -> the user's config.json kept;
#   silent uninstall -> files, shortcut and entry gone, config.json kept.
# Usage: setup_test.sh <Corvane-x.y.z-setup.exe> <instance holder.exe>
set -euo pipefail
setup=$1
holder=$2
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# Wine's services, started here, would hold the caller's output open: they get none.
wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w
local_appdata=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")
appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')")
app="$local_appdata/Programs/Corvane"
server="$app/binaries/corvane_backend-x86_64-pc-windows-msvc.exe"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Corvane/Corvane.lnk"
config="$local_appdata/Corvane/config.json"
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane'
value() { wine reg query "$entry" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name {$1 = ""; $2 = ""; sub(/^  */, ""); print}'; }

# Silent install.
wine "$setup" /S
wineserver -w
for file in corvane.exe WebView2Loader.dll backend.manifest.json uninstall.exe; do
  check "$file installed" test -f "$app/$file"
done
check "server installed" test -f "$server"
digest=$(sha256sum "$server" | cut -c1-64)
check "manifest names the installed server's digest" grep -q "\"sha256\": \"$digest\"" "$app/backend.manifest.json"
check "Start menu shortcut" test -f "$shortcut"
check "no desktop shortcut unless chosen" test ! -e "$(winepath -u "$(wine cmd /c echo %USERPROFILE% | tr -d '\r')")/Desktop/Corvane.lnk"
check "uninstall entry: name" test "$(value DisplayName)" = "Corvane"
check "uninstall entry: version" test "$(value DisplayVersion)" = "1.2.0"
check "uninstall entry: publisher" test -n "$(value Publisher)"
check "uninstall entry: location" test "$(winepath -u "$(value InstallLocation)")" = "$app"
check "uninstall entry: size" test -n "$(value EstimatedSize)"
check "uninstall entry: quiet uninstall" grep -q 'uninstall.exe" /S$' <<<"$(value QuietUninstallString)"
check "the missing WebView2 runtime is noted" grep -q "WebView2 runtime is not installed" "$app/install.log"

# The user's settings, written between two installations.
mkdir -p "$(dirname "$config")"
printf '{"language": "en", "network_mode": "isolated"}' >"$config"

# A running Corvane holds the single-instance mutex: the setup stops and replaces nothing.
touch -d '2001-01-01' "$app/corvane.exe"
report="$work/holder.txt"
CLAIM_INSTANCE=1 STAY_RUNNING=1 REPORT_FILE="$(winepath -w "$report")" wine "$holder" &
for _ in $(seq 1 200); do [ -f "$report" ] && break; sleep 0.05; done
check "the instance is held" grep -q claimed "$report"
status=0
wine "$setup" /S || status=$?
check "setup refused while Corvane runs (status $status)" test "$status" -eq 2
check "nothing replaced while Corvane runs" test "$(stat -c %Y "$app/corvane.exe")" -lt 1000000000
wineserver -k
wineserver -w

# A second installation over the first keeps the settings.
wine "$setup" /S
wineserver -w
check "reinstalled" test "$(stat -c %Y "$app/corvane.exe")" -gt 1000000000
check "config.json kept by the reinstallation" grep -q '"isolated"' "$config"

# Silent uninstall (the uninstaller runs from a copy of itself; wineserver -w waits for it).
wine "$app/uninstall.exe" /S
wineserver -w
check "program files removed" test ! -e "$app/corvane.exe" -a ! -e "$server" -a ! -e "$app"
check "shortcut removed" test ! -e "$shortcut"
check "uninstall entry removed" test -z "$(value DisplayName)"
check "config.json kept by the uninstallation" grep -q '"isolated"' "$config"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
