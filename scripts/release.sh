#!/usr/bin/env bash
# Makes the release files in dist/: the Windows zip (Quorvantis.exe,
# qvpatch.exe, the README, the licence and the changes as text), the Debian
# package of qvpatch, and SHA256SUMS of both. Builds and runs every test
# first (scripts/test.sh); with --skip-tests it only builds what it ships.
# The build's time is SOURCE_DATE_EPOCH when that is set, else now: the
# changelogs carry its day, the zip and the package its time.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

skip_tests=0
for arg in "$@"; do
  case $arg in
  --skip-tests) skip_tests=1 ;;
  -h | --help) sed -n '2,7s/^# //p' "$0"; exit 0 ;;
  *) echo "release.sh: unknown argument '$arg' (--skip-tests, --help)" >&2; exit 2 ;;
  esac
done

started=$(date +%s)
scripts/setup.sh
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$started}
day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
[ -z "$(git status --porcelain 2>/dev/null)" ] ||
  echo "release.sh: warning: the working tree has changes that are not committed" >&2

if ((skip_tests)); then
  cmake --preset host >/dev/null
  cmake --preset win32 >/dev/null
  # All of host: cpack builds it all anyway before it installs.
  cmake --build build/host -j "$(nproc)"
  cmake --build build/win32 -j "$(nproc)" --target Quorvantis qvpatch
else
  scripts/test.sh
fi

# The version as CMake read it from report/version.h for the package.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/host/CPackConfig.cmake)
[ -n "$version" ] || { echo "release.sh: no version in build/host/CPackConfig.cmake" >&2; exit 1; }
zip=Quorvantis-$version-win32.zip

rm -rf dist build/host/release
mkdir -p dist
cpack --config build/host/CPackConfig.cmake -B build/host/release >/dev/null
deb=$(cd build/host/release && ls qvpatch_"$version"_*.deb)
cp "build/host/release/$deb" dist/
# lintian is clean on this package; anything it says now is new.
lintian --fail-on error,warning --pedantic --display-info "dist/$deb"

# The zip, its text files with CRLF line ends and the changes dated.
# COPYRIGHT.txt is the package's copyright file: qvpatch.exe compiles
# xxHash in too, whose BSD licence asks for its notice beside the program.
scripts/make-zip.py "dist/$zip" "$SOURCE_DATE_EPOCH" "$version" "$day" \
  Quorvantis.exe=build/win32/Quorvantis.exe qvpatch.exe=build/win32/qvpatch.exe \
  README.txt=README.md LICENSE.txt=LICENSE COPYRIGHT.txt=build/host/package/copyright \
  CHANGELOG.txt=CHANGELOG.md

(cd dist && sha256sum "$zip" "$deb" >SHA256SUMS && sha256sum -c --quiet SHA256SUMS)
ls -l dist
cat dist/SHA256SUMS
echo "release.sh: $version ($day) in dist/, $(($(date +%s) - started)) s"
