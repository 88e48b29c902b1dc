#!/usr/bin/env bash
# Shows the tool at work: builds it, starts the demo web application and a
# simulated unit of product 33 on a connector board, and starts the tool on the demo
# start page. With a display the window opens and everything stops when it is closed.
# Without one the tool runs under Xvfb and the pages take the tour of a bench by
# themselves: the start page, the read page (reads the unit), the program page
# (programs it with the images of demo/make_images.py) and the test page (tests it on
# the connector board against the same images). The script answers each box titled
# "Message" with Return as an operator would, saves screenshots of every page and box,
# prints where, and prints the test's outcome.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

./scripts/install-deps.sh
./scripts/build.sh

work=$(mktemp -d /tmp/programming-tool-demo.XXXXXX)
pids=()
cleanup() {
  # Stops what this script started; whatever still runs five seconds later is killed.
  [ "${#pids[@]}" -gt 0 ] || return 0
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  (sleep 5; for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done) &
  local watchdog=$!
  wait "${pids[@]}" 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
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

# No display: run under a virtual X server and take screenshots. Every wait is bounded.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display "$app/programming-tool" >"$work/tool.log" 2>&1 &
tool=$!
pids+=($tool)

shot() { # shot NAME WHAT
  DISPLAY=$display timeout 20 import -window root "$work/$1.png" || true
  printf 'Screenshot of %-22s %s\n' "$2:" "$work/$1.png"
}
# The pages tell the demo server where the tour stands (requests of tour-read,
# tour-programmed and tour-tested in its log).
seen() { grep -q "$1" "$work/server.log"; }
boxes=0
answer_boxes() { # every box titled "Message": a screenshot, then Return
  local window
  for window in $(DISPLAY=$display timeout 5 xdotool search --onlyvisible --name '^Message$' 2>/dev/null || true); do
    boxes=$((boxes + 1))
    sleep 0.3
    shot "box-$boxes" "box $boxes"
    DISPLAY=$display timeout 5 xdotool windowfocus --sync "$window" key Return 2>/dev/null ||
      DISPLAY=$display timeout 5 xdotool key --window "$window" Return 2>/dev/null || true
    sleep 0.5
  done
}
wait_for() { # wait_for PATTERN SECONDS: answers boxes meanwhile; false on time-out
  local deadline=$((SECONDS + $2))
  until seen "$1"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    kill -0 "$tool" 2>/dev/null || return 1
    answer_boxes
    sleep 0.5
  done
}
stage_failed() {
  echo "The tour stopped: $1. The tool's log file says:" >&2
  tail -n 5 "$HOME/Documents/Progamming-Tool-Logfile.txt" >&2 || true
  if ! kill -0 "$tool" 2>/dev/null; then
    echo "The tool stopped early; its output:" >&2
    cat "$work/tool.log" >&2
  fi
  exit 1
}

sleep 3
title=$(DISPLAY=$display timeout 5 xwininfo -root -tree | grep -o '"Programming-Tool Demo"' | head -n 1 || true)
echo "Window title: ${title:-<window not found>}"
shot start-page "the start page"
# The start page moves on to the read page after 4 seconds; reading the unit (finding
# the ports, powering the unit, reading it) takes a few seconds more.
wait_for 'tour-read' 60 || stage_failed "the unit was not read"
sleep 0.5
shot read-page "the read page"
grep -q 'tour-read?accepted=true' "$work/server.log" || stage_failed "the read page refused the unit"
# Five seconds later the program page: finding and powering the unit again takes a few
# seconds, then the main flash streams for about six.
wait_for 'GET /program.html' 30 || stage_failed "the program page did not load"
sleep 7
shot program-progress "programming"
# The completion box ("Message") shows when the unit is programmed and checked; once
# it is answered the page shows the unit's data.
wait_for 'tour-programmed' 180 || stage_failed "the unit was not programmed"
sleep 1
shot program-page "the program page"
# Five seconds later the test page: a box warns that the test switches the outputs,
# then the unit is found, read, compared with the images and tested (more boxes if an
# attempt fails: each is answered with Return, which repeats the attempt).
wait_for 'tour-tested' 300 || stage_failed "the test did not end"
sleep 1
shot test-page "the test page"
outcome=$(grep -o 'tour-tested?passed=[a-z]*' "$work/server.log" | head -n 1 || true)
echo "Test outcome: ${outcome#tour-tested?passed=}"
[ "$outcome" = 'tour-tested?passed=true' ]
