#!/usr/bin/env bash
# Checks the sources with clang-format and clang-tidy (configurations at the
# repository's root) and the map provider's script with eslint (its
# configuration beside it). Argument: a build directory with compile_commands.json.
set -euo pipefail
build=$(realpath "${1:?usage: lint.sh BUILD_DIR}")
cd "$(dirname "$0")/.."
root=$(pwd)
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}" || status=1

# Debian's eslint finds its modules in /usr/share/nodejs, which a Node.js not
# built by Debian does not search by itself.
mapfile -t scripts < <(git ls-files '*.js')
if [ ${#scripts[@]} -gt 0 ]; then
  NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}" eslint --max-warnings 0 "${scripts[@]}" || status=1
fi

# clang-tidy over our own translation units (Qt's generated moc/rcc files are
# not ours), all at once on every CPU, the largest first so that none is left
# running alone at the end. clang-tidy 22 (Debian 12's security suite), which
# leaves the system headers (Qt's, GoogleTest's, the C++ library's) out of its
# checks' matching, where the default clang-tidy 14 matches all of them only
# to drop what it finds there: it takes a half to a quarter of the time on a
# file. The static analyzer follows paths in depth through
# the program's code; in tests and benches, whose bodies are long runs of
# checks and lambdas that cost it ten times as much to follow, it looks at
# shorter paths (its shallow mode); and there the library templates that a
# file never instantiates (most of GoogleTest's and Qt's) are not parsed, a
# fifth of the time of such a file. The checks are the root's .clang-tidy,
# less two in tests/ and one in fuzz/ that their own .clang-tidy names.
# clang-tidy's heap is asked for in huge pages (glibc.malloc.hugetlb=1, with
# the kernel's transparent huge pages): it fills 250 to 350 MB for each file,
# and with huge pages it has a fifth of the page faults and takes about a
# tenth less time.
# The compile database is read from a copy: the test command reconfigures the
# build for its package while the lint runs.
tidy_log="$build/clang-tidy.log"
tidy_dir="$build/clang-tidy"
mkdir -p "$tidy_dir"
rm -f "$tidy_dir"/*.log
cp "$build/compile_commands.json" "$tidy_dir/compile_commands.json"
mapfile -t units < <(
  python3 - "$tidy_dir/compile_commands.json" "$root" <<'PY'
import json, os, re, sys
build_db, root = sys.argv[1], sys.argv[2]
ours = re.compile("^" + re.escape(root) + r"/(main\.cpp|(net|core|map|ui|tools|tests|bench|fuzz)/.*\.cpp)$")
files = sorted({entry["file"] for entry in json.load(open(build_db)) if ours.match(entry["file"])},
               key=lambda f: -os.path.getsize(f))
for f in files:
    print(f)
PY
)
# shellcheck disable=SC2317  # run by xargs below
tidy_one() {
  local file=$1 depth=()
  case "${file#"$root"/}" in
  tests/* | bench/*) depth=(--extra-arg=-Xclang --extra-arg=-analyzer-config
                            --extra-arg=-Xclang --extra-arg=mode=shallow
                            --extra-arg=-fdelayed-template-parsing
                            --extra-arg=-Wno-delayed-template-parsing-in-cxx20) ;;
  esac
  local log
  log="$tidy_dir/$(printf '%s' "${file#"$root"/}" | tr '/' '_').log"
  if ! GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1" \
    clang-tidy-22 --quiet -p "$tidy_dir" "${depth[@]}" "$file" >"$log" 2>&1; then
    echo "clang-tidy: $file" >>"$log"
    return 1
  fi
}
export -f tidy_one
export tidy_dir root
# shellcheck disable=SC2016  # expanded by the inner shell
printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'tidy_one "$1"' _ || status=1
cat "$tidy_dir"/*.log >"$tidy_log"
echo "clang-tidy: ${#units[@]} files"
if [ $status -ne 0 ]; then
  grep -E 'warning:|error:|^clang-tidy: ' "$tidy_log" | sort -u | head -100 || true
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
