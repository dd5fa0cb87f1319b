#!/usr/bin/env bash
# Runs a Windows program under Wine with its output going through a file. Wine's own helper
# processes (device services started on demand) inherit the program's standard streams and may
# outlive it: a pipe they held would keep the caller (CTest) waiting for its end.
set -u
log=$(mktemp)
wine "$@" >"$log" 2>&1
status=$?
cat "$log"
rm -f "$log"
exit "$status"
