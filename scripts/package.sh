#!/usr/bin/env bash
# Installs what is missing, builds the release preset and the Debian package
# with CPack; prints the package's path. Install it with
# `sudo apt install ./build-release/tabletmap_<version>_amd64.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing_packages "${PACKAGE_PACKAGES[@]}"

cmake --preset release >/dev/null
cmake --build --preset release
cpack --preset release >/dev/null
ls -1 "$PWD"/build-release/tabletmap_*.deb
