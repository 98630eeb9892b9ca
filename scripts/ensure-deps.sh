#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing (Debian packages), or says
# which package to install when this user cannot.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have cmake || need+=(cmake)
have g++ || need+=(g++)
have make || need+=(make)
have nasm || need+=(nasm)            # assembles the librarian's object-module fixtures
have tmux || need+=(tmux)            # runs the terminal end-to-end test
have python3 || need+=(python3)      # the layering check (scripts/check-layers.py)
have strace || need+=(strace)        # sees the librarian sync its folder after the rename (a test)
have clang++ || need+=(clang)        # builds the libFuzzer targets
have_pkg libgtest-dev || need+=(libgtest-dev)   # unit and scenario tests
have_pkg libgmock-dev || need+=(libgmock-dev)
have_pkg libpng-dev || need+=(libpng-dev)       # screenshots of the emulated screen
have_pkg libclang-rt-14-dev || have_pkg libclang-rt-dev || need+=(libclang-rt-dev)  # libFuzzer runtime

if [ ${#need[@]} -eq 0 ]; then exit 0; fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
elif have sudo && sudo -n true 2>/dev/null; then
  echo "Installing: ${need[*]}"
  sudo DEBIAN_FRONTEND=noninteractive apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
else
  echo "Missing build or test dependencies. Install them with:" >&2
  echo "  sudo apt-get install ${need[*]}" >&2
  exit 1
fi
