#!/bin/sh
# Runs one test program inside a private network namespace that has only the
# loopback interface, with the limited broadcast address routed to it. The
# client broadcasts to 255.255.255.255; in here those datagrams loop back to
# listeners in the same namespace and reach no real network.
set -eu
if [ "$(id -u)" = 0 ]; then flags=-n; else flags=-rn; fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Chromium's sandbox cannot start as root or inside this namespace; the GPU is absent.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --disable-gpu}"
exec unshare $flags sh -c '
  ip link set lo up &&
  ip route add 255.255.255.255/32 dev lo &&
  exec "$@"' netns-run "$@"
