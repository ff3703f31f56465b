#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12. Does nothing when all is there.
set -euo pipefail

# googletest: sources for the Windows build; libgtest-dev: the host's library.
# The fonts a Wine user has, without which labels come out cut; openbox
# draws the window frames of the screenshots as a desktop would (xprop, of
# x11-utils, tells when it runs). tstools and mpeg2dec make and check the
# transport-stream fixtures. libxxhash-dev: the undo record's hash;
# xxhash (xxhsum): the tests' own reckoning of it. dpkg-dev (dpkg-shlibdeps)
# lets cpack make the Debian package, which the tests check with lintian and
# read with man (man-db). dvdauthor authors the pulldown tests' VOBs.
PKGS=(cmake g++ make googletest libgtest-dev g++-mingw-w64-i686 wine wine32:i386
      fonts-wine fonts-liberation xvfb xauth openbox x11-utils
      clang libclang-rt-14-dev ffmpeg imagemagick x11-apps xdotool python3
      tstools mpeg2dec libxxhash-dev xxhash dpkg-dev lintian man-db dvdauthor)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
