# Installs the Debian packages that are missing from the list given as arguments
# (through sudo when not root). Sourced by the run and test scripts.
# Options, before the packages:
#   --no-install-recommends  only what the packages depend on: the test
#       command's way, as what they merely recommend (GTK, GStreamer, video
#       drivers, ...) is a tenth of the unpacking and nothing the tests use;
#   --unsafe-io  dpkg unpacks without syncing each file to disk first
#       (--force-unsafe-io): a fifth less time on a fresh machine, at the risk
#       of empty files if the machine stops in the middle of the install
#       (`apt-get install --reinstall` mends them).
# The package lists are read again from the network at most once per shell.
install_missing_packages() {
  local missing=() package apt_options=()
  while [ $# -gt 0 ]; do
    case $1 in
    --no-install-recommends) apt_options+=(--no-install-recommends) ;;
    --unsafe-io) apt_options+=(-o Dpkg::Options::=--force-unsafe-io) ;;
    *) break ;;
    esac
    shift
  done
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  if [ -z "${TABLETMAP_APT_UPDATED:-}" ]; then
    "${sudo[@]}" apt-get update -qq
    TABLETMAP_APT_UPDATED=1
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${apt_options[@]}" "${missing[@]}" >/dev/null
}

# What building and running the client needs (SQLite's headers: the map
# packages' bounds are set on the SQLite connections Qt SQL opens).
RUN_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin
              libqt6sql6-sqlite libsqlite3-dev libgl-dev fonts-wine libjs-leaflet)
# What the Release build with the tests needs: the run's packages, GoogleTest
# and zlib (the tile tests' compressed answers).
BUILD_PACKAGES=("${RUN_PACKAGES[@]}" libgtest-dev zlib1g-dev)
# What the tests need on top: GoogleTest, the namespace tools, the linters, Xvfb.
# eslint's formatter and its YAML reader are only recommended by its package;
# the fonts that the pages' sans-serif falls back to, only by other packages.
TEST_PACKAGES=("${RUN_PACKAGES[@]}" libgtest-dev iproute2 util-linux clang-format clang-tidy-22
               eslint node-chalk node-strip-ansi node-text-table node-js-yaml
               fonts-liberation xvfb xauth locales)
# Building the Debian package: CPack runs dpkg-shlibdeps (dpkg-dev) and file.
PACKAGE_PACKAGES=("${RUN_PACKAGES[@]}" dpkg-dev file)
# The tests on top: the package and its checks, the desktop-file and AppStream
# validators, and the Windows cross build (GoogleTest from source) under wine:
# only the 64-bit, posix-threaded mingw-w64 compiler, which the build uses
# (cmake/mingw-w64-x86_64.cmake), not the whole of mingw-w64 (i686 too).
TEST_PACKAGES+=(dpkg-dev file lintian desktop-file-utils appstream g++-mingw-w64-x86-64-posix
                googletest wine wine64)
# The fuzz targets' compiler and libFuzzer (scripts/fuzz-smoke.sh).
TEST_PACKAGES+=(clang libclang-rt-14-dev)

# A locale whose decimal separator is a comma, for the tests that check the
# client's number formatting does not follow it.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
}
