#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), unpacks it into a scratch
# folder and checks it: the layout, the control data, lintian, and the
# unpacked client starting offscreen inside a private network namespace.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

deb=$(scripts/package.sh | tail -n 1)
scratch="$root/build-release/package-check"
rm -rf "$scratch"
mkdir -p "$scratch"
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
unpacked="$scratch/root"

status=0
fail() {
  echo "package-check: $*" >&2
  status=1
}

echo "== Layout of $(basename "$deb")"
app_id=$(sed -n 's/^TABLETMAP_APP_ID:STRING=//p' build-release/CMakeCache.txt)
for program in tabletmap tabletmap-sim; do
  [ -x "$unpacked/usr/bin/$program" ] || fail "usr/bin/$program is missing or not executable"
done
desktop="$unpacked/usr/share/applications/$app_id.desktop"
metainfo="$unpacked/usr/share/metainfo/$app_id.metainfo.xml"
expected=("$desktop" "$metainfo" "$unpacked/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
          "$unpacked/usr/share/doc/tabletmap/copyright" "$unpacked/usr/share/doc/tabletmap/changelog.gz"
          "$unpacked/usr/share/man/man1/tabletmap.1.gz" "$unpacked/usr/share/man/man1/tabletmap-sim.1.gz")
for size in 16 32 48 64 128 256; do
  expected+=("$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${expected[@]}"; do
  [ -s "$file" ] || fail "${file#"$unpacked"/} is missing or empty"
done
for size in 16 32 48 64 128 256; do
  file -b "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" |
    grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not a PNG of that size"
done
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "the metainfo does not validate"
# The menu entry starts the installed client and shows the installed icon.
grep -qx 'Exec=tabletmap' "$desktop" || fail "the desktop entry does not start tabletmap"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry names another icon"
cmp -s <(cat LICENSE; echo; cat map/provider/LEAFLET-LICENSE) \
  "$unpacked/usr/share/doc/tabletmap/copyright" || fail "copyright is not LICENSE and Leaflet's licence"
gzip -t "$unpacked/usr/share/doc/tabletmap/changelog.gz" || fail "changelog.gz is no gzip file"

echo "== Control data"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6widgets6 libqt6webenginewidgets6 libqt6webenginecore6-bin \
  libqt6sql6-sqlite libsqlite3-0; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done
if grep -Eq -- '-dev( |,|$)' <<<"$depends"; then
  fail "Depends names a development package"
fi
# dpkg's triggers refresh the icon cache and the menu: no maintainer scripts.
extra=$(ls "$scratch/control" | grep -vxE 'control|md5sums' || true)
[ -z "$extra" ] || fail "unexpected control files: $extra"

echo "== lintian (accepted tags: packaging/lintian-overrides)"
lintian_status=0
lintian --fail-on error,warning --info "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$scratch/lintian.log" || true
[ $lintian_status -eq 0 ] || fail "lintian reports errors or warnings"

echo "== The unpacked programs start"
# The client broadcasts: it runs only inside the private namespace. It has no
# way to stop on its own, so it must still be running when timeout ends it.
started=0
QT_QPA_PLATFORM=offscreen tests/netns-run.sh timeout 10 "$unpacked/usr/bin/tabletmap" \
  >"$scratch/client.log" 2>&1 || started=$?
if [ "$started" -ne 124 ]; then
  cat "$scratch/client.log" >&2
  fail "the unpacked client ended with status $started before it was stopped"
fi
tests/netns-run.sh "$unpacked/usr/bin/tabletmap-sim" --help >/dev/null ||
  fail "the unpacked tabletmap-sim --help failed"

[ $status -eq 0 ] && echo "package-check: $(basename "$deb") passed"
exit $status
