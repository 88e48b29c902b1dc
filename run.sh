#!/usr/bin/env bash
# Shows the tool at work: builds it, starts the demo web application and a
# simulated unit on a connector board, and starts the tool on the demo start page.
# With a display the window opens and everything stops when it is closed. Without
# one the tool runs under Xvfb: it shows the start page, moves on to the read page
# (which reads the simulated unit) and to the test page (which tests it on the
# connector board), answers each box with Return as an operator would, and saves
# screenshots of every page and box.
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

start="http://127.0.0.1:$port/index.html"
[ -z "${DISPLAY:-}" ] && start="$start?tour=1"
printf '%s\n%s\n' "$start" "Programming-Tool Demo" >build/bin/addInfo.TXT

echo "Demo web application: http://127.0.0.1:$port/ (log: $work/server.log)"
echo "Simulated unit and connector board: ports in $work/ports"
echo "Log file of the tool: $HOME/Documents/Progamming-Tool-Logfile.txt"

if [ -n "${DISPLAY:-}" ]; then
  build/bin/programming-tool
  exit 0
fi

# No display: run under a virtual X server and take screenshots.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display build/bin/programming-tool >"$work/tool.log" 2>&1 &
tool=$!
pids+=($tool)

sleep 3
title=$(DISPLAY=$display xwininfo -root -tree | grep -o '"Programming-Tool Demo"' | head -n 1 || true)
echo "Window title: ${title:-<window not found>}"
DISPLAY=$display import -window root "$work/start-page.png"
echo "Screenshot of the start page: $work/start-page.png"
# The start page moves on to the read page after 4 seconds; reading the unit
# (finding the ports, powering the unit, reading it) takes a few seconds more.
sleep 12
DISPLAY=$display import -window root "$work/read-page.png"
echo "Screenshot of the read page:  $work/read-page.png"

# The read page moves on to the test page. The test opens a box titled "Message" before
# it starts (and more when it fails); each is kept as a screenshot and answered with
# Return. The page tells the demo server when the test is over.
boxes=0
for _ in $(seq 240); do
  grep -q 'tour-tested' "$work/server.log" && break
  for window in $(DISPLAY=$display xdotool search --name '^Message$' 2>/dev/null || true); do
    boxes=$((boxes + 1))
    DISPLAY=$display import -window root "$work/box-$boxes.png"
    echo "Screenshot of box $boxes:       $work/box-$boxes.png"
    DISPLAY=$display xdotool windowfocus --sync "$window" key Return 2>/dev/null ||
      DISPLAY=$display xdotool key --window "$window" Return
    sleep 0.5
  done
  sleep 0.5
done
sleep 1
DISPLAY=$display import -window root "$work/test-page.png"
echo "Screenshot of the test page:  $work/test-page.png"
outcome=$(grep -o 'tour-tested?passed=[a-z]*' "$work/server.log" | head -n 1 || true)
echo "Test outcome: ${outcome#tour-tested?passed=}"
if ! kill -0 "$tool" 2>/dev/null; then
  echo "The tool stopped early; its output:" >&2
  cat "$work/tool.log" >&2
  exit 1
fi
