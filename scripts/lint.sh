#!/usr/bin/env bash
# Checks the sources with clang-format and clang-tidy (configurations at the
# repository's root) and the map provider's script with eslint (its
# configuration beside it). Argument: a build directory with compile_commands.json.
set -euo pipefail
build=$(realpath "${1:?usage: lint.sh BUILD_DIR}")
cd "$(dirname "$0")/.."
root=$(pwd)

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
status=0
clang-format --dry-run --Werror "${sources[@]}" || status=1

# Debian's eslint finds its modules in /usr/share/nodejs, which a Node.js not
# built by Debian does not search by itself.
mapfile -t scripts < <(git ls-files '*.js')
if [ ${#scripts[@]} -gt 0 ]; then
  NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}" eslint --max-warnings 0 "${scripts[@]}" || status=1
fi

# Our own translation units only; Qt's generated moc/rcc files are not ours.
run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  "^${root}/(main\.cpp|(net|core|map|ui|tools|tests|bench|fuzz)/.*\.cpp)$" >"$build/clang-tidy.log" 2>&1 || status=1
if [ $status -ne 0 ]; then
  grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u | head -100 || true
fi

# The desktop entry and the AppStream metainfo that the build generates
# (packaging/); --no-net: the screenshot's address is not fetched.
for desktop in "$build"/packaging/generated/*.desktop; do
  desktop-file-validate "$desktop" || status=1
done
for metainfo in "$build"/packaging/generated/*.metainfo.xml; do
  appstreamcli validate --no-net --pedantic "$metainfo" || status=1
done

exit $status
