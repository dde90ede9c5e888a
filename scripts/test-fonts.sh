#!/usr/bin/env bash
# Runs a command (by default scripts/test.sh) with other fonts on the machine
# than it has, in a private mount namespace, so the machine's own fonts and
# everybody else's runs stay as they are. Needs root.
#
#   scripts/test-fonts.sh with [command...]
#       adds the files of fonts-liberation2 (which a LibreOffice install
#       brings), fonts-noto and fonts-dejavu-extra;
#   scripts/test-fonts.sh without [command...]
#       hides the files of those packages that the machine has.
#
# The packages are fetched once with apt-get download into
# build/font-extras (or $NIMBREL_FONT_EXTRAS) and unpacked with dpkg -x.
# /usr/share/fonts and /etc/fonts/conf.d are replaced by changed copies
# (bind mounts), and the font caches by empty tmpfs folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
case $mode in
  with | without) shift ;;
  *)
    echo "usage: $0 with|without [command...]" >&2
    exit 2
    ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (mount namespace)" >&2; exit 2; }
[ $# -gt 0 ] || set -- bash "$root/scripts/test.sh"

packages=(fonts-liberation2 fonts-noto fonts-noto-core fonts-noto-mono fonts-noto-ui-core fonts-dejavu-extra)

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-fonts-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -a /usr/share/fonts "$work/fonts"
mkdir "$work/conf.d"
# Copies of the snippets themselves: the links point into folders that stay.
cp -L /etc/fonts/conf.d/*.conf "$work/conf.d/"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

if [ "$mode" = with ]; then
  store=${NIMBREL_FONT_EXTRAS:-$root/build/font-extras}
  mkdir -p "$store"
  for p in "${packages[@]}"; do
    compgen -G "$store/${p}_*.deb" >/dev/null || (cd "$store" && apt-get download -q "$p")
  done
  for p in "${packages[@]}"; do
    x="$work/unpacked/$p"
    mkdir -p "$x"
    dpkg -x "$(compgen -G "$store/${p}_*.deb" | head -n1)" "$x"
    [ -d "$x/usr/share/fonts" ] && cp -a "$x/usr/share/fonts/." "$work/fonts/"
    for link in "$x"/etc/fonts/conf.d/*.conf; do
      [ -e "$link" ] || [ -L "$link" ] || continue
      target=$(readlink "$link" || true)
      case $target in
        "") src=$link ;;
        /*) src=$x$target ;;
        *) src=$(dirname "$link")/$target ;;
      esac
      cp "$src" "$work/conf.d/${link##*/}"
    done
  done
else
  for p in "${packages[@]}"; do
    installed "$p" || continue
    while IFS= read -r f; do
      case $f in
        /usr/share/fonts/*) [ -d "$f" ] || rm -f "$work/fonts/${f#/usr/share/fonts/}" ;;
        /etc/fonts/conf.d/*) rm -f "$work/conf.d/${f##*/}" ;;
      esac
    done < <(dpkg -L "$p")
  done
fi

user_cache=${XDG_CACHE_HOME:-$HOME/.cache}/fontconfig
unshare -m --propagation private -- bash -c '
  set -e
  work=$1 user_cache=$2
  shift 2
  mount --bind "$work/fonts" /usr/share/fonts
  mount --bind "$work/conf.d" /etc/fonts/conf.d
  mount -t tmpfs tmpfs /var/cache/fontconfig
  if [ -d "$user_cache" ]; then mount -t tmpfs tmpfs "$user_cache"; fi
  if command -v fc-match >/dev/null; then
    echo "fontconfig picks for Arial: $(fc-match -f "%{file}" Arial)" >&2
  fi
  "$@"
' _ "$work" "$user_cache" "$@"
