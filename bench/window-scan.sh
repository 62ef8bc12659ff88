#!/usr/bin/env bash
# Times the real main window's event loop during and after a Duplicates scan
# of TREE, on a private Xvfb display, under a private session bus.
#
#   bench/window-scan.sh TREE [RUNS] [cold] [BUILD]     (defaults: 3 runs, warm, build/bench)
#
# The application gets a home, settings (consent already given) and runtime
# folder of its own under BUILD; its Documents folder is TREE, and no other
# of its folders exists, so the scan goes through TREE alone. DRAVELYN_BENCH
# names another build of dravelyn-bench-window-scan to run instead (e.g. one
# of an earlier commit, for a side-by-side run).
set -euo pipefail

tree=$(realpath "${1:?usage: bench/window-scan.sh TREE [RUNS] [cold] [BUILD]}")
runs=${2:-3}
mode=${3:-warm}
build=${4:-build/bench}
program=${DRAVELYN_BENCH:-$build/bench/dravelyn-bench-window-scan}

bench/install-tools
[ -x "$program" ] || { echo "missing $program: build it first (see README.md)" >&2; exit 1; }

home=$(mktemp -d "$PWD/$build/window-home.XXXXXX")
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/config/Dravelyn" "$home/data" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
printf '[General]\nconsentAcceptedVersion=1\n' > "$home/config/Dravelyn/Dravelyn Clean.conf"
printf 'XDG_DOCUMENTS_DIR="%s"\n' "$tree" > "$home/config/user-dirs.dirs"

# A display nobody else uses: the server picks a free number and tells it.
Xvfb -displayfd 1 -screen 0 1440x900x24 -nolisten tcp > "$home/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 200); do grep -q . "$home/display" 2>/dev/null && break; sleep 0.05; done
display=$(head -n1 "$home/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }

session=()
command -v dbus-run-session >/dev/null && session=(dbus-run-session --)

"${session[@]}" env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$home" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" LANG=en_US.UTF-8 \
  "$program" "$tree" "$runs" "$mode"
