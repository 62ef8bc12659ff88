#!/usr/bin/env bash
# Times the real main window's event loop through the clicks whose work grows
# with the number of items (the first visit of module screens, emptying a
# Trash of TRASH entries, a Duplicates clean of 2 × SETS copies), on a private
# Xvfb display, under a private session bus.
#
#   bench/window-steps.sh [TRASH] [SETS] [BUILD]     (defaults: 100000, 5002, build/bench)
#
# The application gets a home, settings (consent already given) and runtime
# folder of its own under BUILD; its Documents folder holds the sets and no
# other of its folders exists. DRAVELYN_BENCH names another build of
# dravelyn-bench-window-steps to run instead (e.g. one of an earlier commit,
# for a side-by-side run).
set -euo pipefail

entries=${1:-100000}
sets=${2:-5002}
build=${3:-build/bench}
program=${DRAVELYN_BENCH:-$build/bench/dravelyn-bench-window-steps}

bench/install-tools
[ -x "$program" ] || { echo "missing $program: build it first (see README.md)" >&2; exit 1; }

home=$(mktemp -d "$PWD/$build/window-home.XXXXXX")
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/config/Dravelyn" "$home/data" "$home/cache" "$home/runtime" "$home/Documents"
chmod 700 "$home/runtime"
printf '[General]\nconsentAcceptedVersion=1\n' > "$home/config/Dravelyn/Dravelyn Clean.conf"
printf 'XDG_DOCUMENTS_DIR="%s"\n' "$home/Documents" > "$home/config/user-dirs.dirs"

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
  "$program" "$home/Documents" "$entries" "$sets"
