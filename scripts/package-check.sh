#!/usr/bin/env bash
# Builds the Debian package into build-package/ (the tool alone, with Debian's build
# flags), unpacks it into a temporary folder, starts the unpacked program offscreen on
# the demo web application and checks that it loads the start page, then checks the
# package with lintian. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh

# The flags a Debian build of the package uses, hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DWARNINGS_AS_ERRORS=ON -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build build-package --parallel "$(nproc)"
rm -f build-package/programming-tool_*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls "$root"/build-package/programming-tool_*.deb)
echo "Package: $deb"

work=$(mktemp -d /tmp/programming-tool-package.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package check: $*" >&2
  exit 1
}

unpacked="$work/root"
dpkg-deb -x "$deb" "$unpacked"
tooldir="$unpacked/usr/lib/programming-tool"
[ "$(readlink "$tooldir/addInfo.TXT")" = /etc/programming-tool/addInfo.TXT ] ||
  fail "usr/lib/programming-tool/addInfo.TXT is not a link to /etc/programming-tool/addInfo.TXT"
dpkg-deb --info "$deb" conffiles | grep -qx /etc/programming-tool/addInfo.TXT ||
  fail "/etc/programming-tool/addInfo.TXT is not a conffile"
[ -L "$unpacked/usr/bin/programming-tool" ] || fail "no launcher link usr/bin/programming-tool"
[ -f "$tooldir/Licenses/license.txt" ] || fail "no Licenses/license.txt beside the program"

# The link beside the program names the installed /etc, which this check must not
# touch (on a machine with the package installed it holds the administrator's
# setting). So the link in the unpacked tree is replaced by the unpacked default
# start-up file, with its address turned to the demo web application: the program
# still finds it where it looks, beside its executable.
/usr/bin/python3 demo/server.py --port-file "$work/port" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the demo web application did not start"
port=$(cat "$work/port")
title=$(sed -n 2p "$unpacked/etc/programming-tool/addInfo.TXT")
rm "$tooldir/addInfo.TXT"
printf '%s\n%s\n' "http://127.0.0.1:$port/index.html" "$title" >"$tooldir/addInfo.TXT"

# Started through the launcher link: the program looks for its start-up file in the
# directory of the link's target, the unpacked usr/lib/programming-tool.
mkdir -p "$work/home" "$work/run" "$work/ports"
chmod 700 "$work/run"
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
  PROGRAMMING_TOOL_PORTS_DIR="$work/ports" \
  "$unpacked/usr/bin/programming-tool" >"$work/tool.log" 2>&1 &
tool=$!
pids+=($tool)

# The page has loaded when the web view, having parsed it, asks for its stylesheet.
loaded=
for _ in $(seq 300); do
  if grep -q '"GET /index.html HTTP/1.1" 200' "$work/server.log" &&
    grep -q '"GET /style.css HTTP/1.1" 200' "$work/server.log"; then
    loaded=1
    break
  fi
  kill -0 "$tool" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$loaded" ] || ! kill -0 "$tool" 2>/dev/null; then
  echo "--- demo web application" >&2
  cat "$work/server.log" >&2
  echo "--- program" >&2
  cat "$work/tool.log" >&2
  fail "the unpacked program did not load the start page"
fi
echo "The unpacked program loaded the start page."

lintian --fail-on error "$deb"
echo "lintian: no errors."
