#!/usr/bin/env bash
# Shows the tool at work: builds it, starts the demo web application and a
# simulated unit on a connector board, and starts the tool on the demo start page.
# With a display the window opens and everything stops when it is closed. Without
# one the tool runs under Xvfb: it shows the start page, moves on to the read page
# (which reads the simulated unit), then to the program page (which programs it: the
# progress bar moves, then the completion box shows), and screenshots are saved.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

./scripts/install-deps.sh
./scripts/build.sh

work=$(mktemp -d /tmp/programming-tool-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

python3 demo/server.py --port-file "$work/port" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

mkdir -p "$work/ports"
if [ -x build/bin/unit-simulator ]; then
  # A unit of product 33: it can be read, programmed and tested on the connector board.
  build/bin/unit-simulator --ports-dir "$work/ports" --unit product33 >"$work/simulator.log" 2>&1 &
  pids+=($!)
  sleep 1
fi
export PROGRAMMING_TOOL_PORTS_DIR="$work/ports"

# The demo runs from an application folder of its own: a copy of the program with
# its own addInfo.TXT. build/bin/addInfo.TXT is the user's setting and stays untouched.
app="$work/app"
mkdir -p "$app"
cp build/bin/programming-tool "$app/"
if [ -d build/bin/Licenses ]; then cp -r build/bin/Licenses "$app/"; fi
start="http://127.0.0.1:$port/index.html"
[ -z "${DISPLAY:-}" ] && start="$start?tour=1"
printf '%s\n%s\n' "$start" "Programming-Tool Demo" >"$app/addInfo.TXT"

echo "Demo web application: http://127.0.0.1:$port/ (log: $work/server.log)"
echo "Simulated unit and connector board: ports in $work/ports"
echo "The tool runs from: $app"
echo "Log file of the tool: $HOME/Documents/Progamming-Tool-Logfile.txt"

if [ -n "${DISPLAY:-}" ]; then
  "$app/programming-tool"
  exit 0
fi

# No display: run under a virtual X server and take screenshots.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display "$app/programming-tool" >"$work/tool.log" 2>&1 &
tool=$!
pids+=($tool)

sleep 3
title=$(DISPLAY=$display xwininfo -root -tree | grep -o '"Programming-Tool Demo"' | head -n 1 || true)
echo "Window title: ${title:-<window not found>}"
DISPLAY=$display import -window root "$work/start-page.png"
echo "Screenshot of the start page: $work/start-page.png"
# The start page moves on to the read page after 4 seconds; reading the unit
# (finding the ports, powering the unit, reading it) takes a few seconds more.
sleep 9
DISPLAY=$display import -window root "$work/read-page.png"
echo "Screenshot of the read page:  $work/read-page.png"
# Ten seconds after the read the page moves on to the program page; finding and
# powering the unit again takes a few seconds, then the main flash streams for about six.
sleep 10
DISPLAY=$display import -window root "$work/program-progress.png"
echo "Screenshot while programming: $work/program-progress.png"
# The completion box ("Message") shows when the unit is programmed and checked.
for _ in $(seq 120); do
  DISPLAY=$display xwininfo -root -tree | grep -q '"Message"' && break
  sleep 0.5
done
sleep 0.5
DISPLAY=$display import -window root "$work/program-done.png"
echo "Screenshot of the completion:  $work/program-done.png"
if ! DISPLAY=$display xwininfo -root -tree | grep -q '"Message"'; then
  echo "The completion box did not show; the tool's log file says:" >&2
  tail -n 5 "$HOME/Documents/Progamming-Tool-Logfile.txt" >&2 || true
fi
if ! kill -0 "$tool" 2>/dev/null; then
  echo "The tool stopped early; its output:" >&2
  cat "$work/tool.log" >&2
  exit 1
fi
