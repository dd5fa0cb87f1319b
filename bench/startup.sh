#!/usr/bin/env bash
# Start-up to the splash window mapped, inside a D-Bus session and without any bus (where GTK
# could stall for the 25 s D-Bus time-out on a missing desktop portal). Needs an X display.
#   bench/startup.sh <corvane executable> [runs] [output.json]
set -euo pipefail
shell=$1 runs=${2:-5} output=${3:-bench-startup.json}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # prints seconds from launch to the splash window being mapped
  local prefix=("$@")
  local start end
  start=$(date +%s.%N)
  XDG_CONFIG_HOME="$work/config" "${prefix[@]}" "$shell" >/dev/null 2>&1 &
  local pid=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^Corvane$' >/dev/null
  end=$(date +%s.%N)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  pkill -x -f "$shell" 2>/dev/null || true
  echo "$end - $start" | bc
}

summary() { sort -n | awk '{v[NR]=$1} END {printf "%.3f %.3f %.3f", v[1], v[int((NR+1)/2)], v[NR]}'; }

with_bus=$(for _ in $(seq "$runs"); do measure dbus-run-session --; done | summary)
without_bus=$(for _ in $(seq "$runs"); do measure env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus; done | summary)

printf '%-34s %8s %8s %8s\n' "launch to splash mapped (s)" min median max
printf '%-34s %8s %8s %8s\n' "inside a D-Bus session" $with_bus
printf '%-34s %8s %8s %8s\n' "without any D-Bus session" $without_bus
read -r a b c <<<"$with_bus"; read -r d e f <<<"$without_bus"
cat > "$output" <<JSON
{"benchmark": "startup-to-splash", "runs": $runs,
 "with_dbus_seconds": {"min": $a, "median": $b, "max": $c},
 "without_dbus_seconds": {"min": $d, "median": $e, "max": $f}}
JSON
