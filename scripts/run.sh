#!/usr/bin/env bash
# Installs what is missing, builds tabletmap and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing_packages "${RUN_PACKAGES[@]}"

cmake --preset release >/dev/null
cmake --build --preset release --target tabletmap tabletmap-sim

# Chromium inside Qt WebEngine refuses to start its sandbox as root.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox}"
fi
exec build-release/tabletmap
