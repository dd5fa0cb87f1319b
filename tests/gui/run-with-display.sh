#!/usr/bin/env bash
# Runs a command on a private virtual display inside a D-Bus session of its own, as a desktop
# session would provide.
set -euo pipefail
export NO_AT_BRIDGE=1 GTK_A11Y=none
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- "$@"
