#!/usr/bin/env bash
# Takes docs/screenshot.png: the built client under Xvfb against a local
# tavrin-portal on free ports, with the login box uncovered and a name typed.
# Usage: scripts/screenshot.sh [build-dir]   (run inside xvfb-run or on a display)
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${1:-build}/bin"
OUT="$PWD/docs/screenshot.png"

work=$(mktemp -d)
portal_pid=""
cleanup() {
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" || true
  [ -n "$portal_pid" ] && kill "$portal_pid" 2>/dev/null && wait "$portal_pid" || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/run" "$work/program"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" TAVRINHUB_REGISTRY="$work/home/registry.reg"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

"$BIN/tavrin-portal" --port 0 --web-port 0 --admin-port 0 >"$work/portal.out" &
portal_pid=$!
for _ in $(seq 50); do grep -q listening "$work/portal.out" && break; sleep 0.2; done
session=$(sed -n 's/.*session=\([0-9]*\).*/\1/p' "$work/portal.out")
web=$(sed -n 's/.*web=\([0-9]*\).*/\1/p' "$work/portal.out")

cp "$BIN/tavrinhub" "$BIN/tavrinhub-web.so" "$work/program/"
for d in img pages Sound wave; do ln -s "$PWD/$BIN/$d" "$work/program/$d"; done
printf '[portal]\nserver=127.0.0.1\nport=%s\nweb=127.0.0.1:%s\n' "$session" "$web" >"$work/program/portal.ini"

start_client() {
  "$work/program/tavrinhub" 2>/dev/null &
  client_pid=$!
  window=""
  for _ in $(seq 50); do
    window=$(xdotool search --onlyvisible --name '塔凛e站' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
  done
  sleep 5 # pages and catalog
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

stop_client() {
  kill -TERM "$client_pid"
  wait "$client_pid" || true
  client_pid=""
}

# First run: the user logs in as "player" with a wrong password, which the
# client remembers; quitting writes "user.dat".
start_client
xdotool mousemove $((X + 740)) $((Y + 90)) click 1 # "换用户" uncovers the login box
sleep 0.5
xdotool mousemove $((X + 380)) $((Y + 124)) click 1
xdotool type --delay 40 player
xdotool mousemove $((X + 380)) $((Y + 150)) click 1
xdotool type --delay 40 wrongpass
xdotool key Return
sleep 1
stop_client

# Second run: the silent login with the remembered account is refused, which
# uncovers the login box with the account filled in.
start_client
xdotool mousemove $((X + 100)) $((Y + 250))
sleep 1
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT"
echo "wrote $OUT"
