#!/usr/bin/env bash
# Times the application's start (exec to its first mapped window) against a
# bare Qt 6 Widgets window, in turns, under a private Xvfb display.
#
#   bench/startup.sh [RUNS] [BUILD]          (defaults: 21, build/bench)
#
# The application starts with a home, settings and runtime folder of its
# own under BUILD, with the consent already given, so that it opens on its
# main window and meets no other running copy. DRAVELYN_APP names another
# build of the application to time instead (e.g. one from main).
set -euo pipefail

runs=${1:-21}
build=${2:-build/bench}
bench="$build/bench"
app=${DRAVELYN_APP:-$build/dravelyn-clean}

bench/install-tools
for program in "$app" "$bench/dravelyn-bench-bare-window" "$bench/dravelyn-bench-startup"; do
  [ -x "$program" ] || { echo "missing $program: build it first (see README.md)" >&2; exit 1; }
done

home=$(mktemp -d "$PWD/$build/startup-home.XXXXXX")
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/config/Dravelyn" "$home/data" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
printf '[General]\nconsentAcceptedVersion=1\n' > "$home/config/Dravelyn/Dravelyn Clean.conf"

# A display nobody else uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done

# A desktop session has a session bus; without one, every Qt program first
# tries to start one (dbus-launch) before it shows anything.
session=()
command -v dbus-run-session >/dev/null && session=(dbus-run-session --)

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"${session[@]}" env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
  "$bench/dravelyn-bench-startup" "$runs" "$(realpath "$app")" "$(realpath "$bench/dravelyn-bench-bare-window")"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
