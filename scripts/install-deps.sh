#!/usr/bin/env bash
# Installs the Debian packages the tool, its tests and its demo need, when missing.
# apt-get update runs only when something has to be installed.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqt5webkit5-dev
  python3 openssl xvfb xauth x11-utils imagemagick fonts-dejavu-core
  # Peers the HEX image tests compare against, and real HEX files to compare on.
  python3-intelhex python3-crcmod srecord arduino-core-avr
  # The Debian package: dependencies from the shared libraries, and its check.
  dpkg-dev lintian
  # The demo answers the message boxes by itself when there is no display.
  xdotool
  # The sanitizer build and the fuzz targets (./test.sh --sanitize).
  clang-14 libfuzzer-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt() { DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
  elif command -v sudo >/dev/null 2>&1; then
    # sudo resets the environment, so the setting goes on its own command line.
    apt() { sudo DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}), or run this again as root or with sudo available." >&2
    exit 1
  fi
  apt update -qq
  apt install -y -qq --no-install-recommends "${missing[@]}"
fi
