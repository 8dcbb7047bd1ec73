#!/usr/bin/env bash
# Builds the Debian package of the tool (km7tl_<version>-1_<arch>.deb: the
# window, km7ctl, the simulator, manual pages, completion, desktop entry)
# from the build tree and prints its path. Install it with
#   sudo apt install ./build/package/km7tl_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j2 >&2
out=$PWD/build/package
rm -rf "$out"
(cd build && cpack -G DEB -B "$out") >&2
ls "$out"/km7tl_*.deb
