#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when any is
# missing. Runs apt-get as root, or through sudo.
set -euo pipefail
# fonts-dejavu-extra: the condensed sans serif that stands in for the
# windows' "MS Sans Serif" at a readable size (monitor/ui/UiFont.cpp).
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl1-mesa-dev libgtest-dev fonts-dejavu-extra)
# km7ctl, the command-line tool: argument parsing and JSON output.
packages+=(libcli11-dev nlohmann-json3-dev)
# km7bench: the log line, CRC and poll-decoding benchmarks.
packages+=(libbenchmark-dev)
# km7ctl tests: km7ctl/status.schema.json is checked, and the JSON output
# validated against it, with Python's jsonschema module.
packages+=(python3-jsonschema)
# The terminal server the network-port tests and the flash benchmark reach
# the simulator through (rfc2217:// and socket://).
packages+=(ser2net)
# The window's icon: the SVG drawn by Qt's SVG module.
packages+=(qt6-svg-dev)
# Installing and packaging (dist/, scripts/package.sh) and their tests: the
# manual pages made from the programs' help, the Debian package's
# dependencies computed from the binaries (dpkg-shlibdeps; CPack finds the
# binaries with file), the package checked by lintian, the desktop entry and
# the AppStream metadata validated.
packages+=(help2man dpkg-dev file lintian desktop-file-utils appstream)
# km7ctl exporter: its HTTP server (cpp-httplib); the tests check its text,
# the alert rules and a real scrape with Prometheus (prometheus brings
# promtool; its tests are skipped without it).
packages+=(libcpp-httplib-dev prometheus)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
