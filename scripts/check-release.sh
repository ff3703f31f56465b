#!/usr/bin/env bash
# Tries the Debian package in dist/ (scripts/release.sh) on a clean Debian
# 12: a minimal bookworm (debootstrap --variant=minbase, with man-db) made
# once in build/clean-bookworm and kept for the next run. In a chroot there:
# dpkg -i, qvpatch --version, man qvpatch, the bash completion, dpkg -r, and
# no file of the package left. Needs root and, for the first run, the
# network: the mirror is the one this machine's apt sources name (or
# QV_MIRROR).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=QV_MIRROR "$0" "$@"
fi

debs=(dist/qvpatch_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "check-release.sh: want one dist/qvpatch_*.deb; run scripts/release.sh" >&2
  exit 1
fi
deb=${debs[0]}
root=$PWD/build/clean-bookworm

# The first http(s) mirror of Debian itself (not its security archive) in
# the apt sources, one-line or deb822.
apt_mirror()
{
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; break } }'
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }'
}
mirror=${QV_MIRROR:-$(apt_mirror | grep -E '^https?://' | grep -v -- '-security' | head -n 1 || true)}

if [ ! -x "$root/usr/bin/man" ]; then
  if [ -z "$mirror" ]; then
    echo "check-release.sh: no Debian mirror in the apt sources; set QV_MIRROR" >&2
    exit 1
  fi
  command -v debootstrap >/dev/null || {
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
  }
  echo "check-release.sh: making a minimal bookworm in $root"
  rm -rf "$root"
  debootstrap --variant=minbase --include=man-db bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log" >&2; exit 1; }
fi

mount -t proc proc "$root/proc"
trap 'umount "$root/proc"' EXIT
cp /etc/resolv.conf "$root/etc/resolv.conf"  # for apt-get -f install
cp "$deb" "$root/tmp/qvpatch.deb"

echo "check-release.sh: $(basename "$deb") on $(cat "$root/etc/debian_version")"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root /bin/bash -euo pipefail -c '
  dpkg-query -W qvpatch >/dev/null 2>&1 && dpkg -P qvpatch >/dev/null
  echo "+ dpkg -i qvpatch.deb"
  if ! dpkg -i /tmp/qvpatch.deb; then
    echo "+ apt-get -f install"
    apt-get update -qq && apt-get -f install -y -qq
  fi
  echo "+ qvpatch --version"
  qvpatch --version
  echo "+ man qvpatch"
  MANPAGER=cat MANWIDTH=80 man qvpatch >/tmp/man.txt
  head -n 6 /tmp/man.txt
  grep -q "qvpatch - rewrite MPEG-1 and MPEG-2 video sequence headers in place" /tmp/man.txt
  echo "+ completion of \"qvpatch \" and \"qvpatch patch --a\""
  bash -c "source /usr/share/bash-completion/completions/qvpatch
    COMP_WORDS=(qvpatch \"\"); COMP_CWORD=1; _qvpatch; echo \"\${COMPREPLY[*]}\"
    COMP_WORDS=(qvpatch patch --a); COMP_CWORD=2; _qvpatch; echo \"\${COMPREPLY[*]}\""
  files=$(dpkg -L qvpatch | while read -r f; do [ -d "$f" ] || echo "$f"; done)
  echo "+ dpkg -r qvpatch"
  dpkg -r qvpatch
  left=0
  for f in $files; do
    if [ -e "$f" ]; then echo "left behind: $f"; left=1; fi
  done
  [ $left -eq 0 ]
  echo "$(echo "$files" | wc -l) files installed and removed:" $files
'
echo "check-release.sh: passed"
