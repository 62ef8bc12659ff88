#!/usr/bin/env bash
# Times the real main window's event loop while a network share's server is
# stopped: a private ssh server on a spare loopback port with a throwaway
# key serves a folder, mounted with sshfs at the home's "nas"; ~/Pictures
# links to it, ~/Projects into it, and a file sits in the share's Trash.
# Root only (the ssh server of its own); on a private Xvfb display, under a
# private session bus.
#
#   bench/window-share.sh [BUILD]     (default: build/bench)
set -euo pipefail

build=${1:-build/bench}
program=${DRAVELYN_BENCH:-$build/bench/dravelyn-bench-window-share}
[ "$(id -u)" -eq 0 ] || { echo "needs root (an ssh server of its own)" >&2; exit 1; }
[ -x "$program" ] || { echo "missing $program: build it first (see README.md)" >&2; exit 1; }

home=$(mktemp -d "$PWD/$build/share-home.XXXXXX")
xvfb= sshd= sshfs=
# A process and every process below it.
tree() { local child; echo "$1"; for child in $(ps -o pid= --ppid "$1"); do tree "$child"; done; }
cleanup() {
  local server=
  [ -n "$sshd" ] && server=$(tree "$sshd")
  # The server goes on again first, so that nothing stays stuck on the share.
  [ -n "$server" ] && kill -CONT $server 2>/dev/null
  umount -l "$home/nas" 2>/dev/null || true
  [ -n "$sshfs" ] && kill "$sshfs" 2>/dev/null
  [ -n "$server" ] && kill -KILL $server 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/config/Dravelyn" "$home/data" "$home/cache" "$home/runtime" "$home/Documents" \
  "$home/export/.Trash-$(id -u)/files" "$home/export/.Trash-$(id -u)/info" "$home/export/code" "$home/nas"
chmod 700 "$home/runtime" "$home/export/.Trash-$(id -u)"
printf '[General]\nconsentAcceptedVersion=1\n' > "$home/config/Dravelyn/Dravelyn Clean.conf"
head -c 65536 /dev/urandom > "$home/export/photo.jpg"
head -c 4096 /dev/urandom > "$home/export/.Trash-$(id -u)/files/far.txt"
printf '[Trash Info]\nPath=far.txt\nDeletionDate=2024-01-01T00:00:00\n' > "$home/export/.Trash-$(id -u)/info/far.txt.trashinfo"
ln -s "$home/nas" "$home/Pictures"
ln -s "$home/nas/code" "$home/Projects"

ssh-keygen -q -t ed25519 -N '' -f "$home/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$home/user_key"
cp "$home/user_key.pub" "$home/authorized_keys"
mkdir -p /run/sshd
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$home/sshd_config" <<CONFIG
ListenAddress 127.0.0.1:$port
HostKey $home/host_key
AuthorizedKeysFile $home/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
Subsystem sftp internal-sftp
CONFIG
/usr/sbin/sshd -D -e -f "$home/sshd_config" 2> "$home/sshd.log" &
sshd=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
sshfs -f -F /dev/null -o "port=$port,IdentityFile=$home/user_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes" \
  "root@127.0.0.1:$home/export" "$home/nas" 2> "$home/sshfs.log" &
sshfs=$!
for _ in $(seq 100); do grep -q " $home/nas fuse.sshfs\| $home/nas .* - fuse.sshfs" /proc/self/mountinfo && break; sleep 0.1; done
grep -q " $home/nas " /proc/self/mountinfo || { echo "sshfs did not mount: $(cat "$home/sshfs.log")" >&2; exit 1; }

# A display nobody else uses: the server picks a free number and tells it.
Xvfb -displayfd 1 -screen 0 1440x900x24 -nolisten tcp > "$home/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 200); do grep -q . "$home/display" 2>/dev/null && break; sleep 0.05; done
display=$(head -n1 "$home/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }

session=()
command -v dbus-run-session >/dev/null && session=(dbus-run-session --)

# The server's processes: its own and each connection's.
pids=$(tree "$sshd" | tr '\n' ' ')
"${session[@]}" env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$home" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" LANG=en_US.UTF-8 \
  "$program" "$home/nas" $pids
