#!/usr/bin/env bash
# Prepares a private Wine prefix whose ANSI code page comes from another
# locale, for the tests of texts converted between 8-bit and UTF-16:
# PREFIX LOCALES LOCALE, with LOCALE a glibc name such as ja_JP.UTF-8 (ANSI
# code page 932). Wine 8 takes the code page from the Unix locale of each
# process (its LC_CTYPE) and ignores ACP in the registry's Nls\CodePage key,
# so the locale is compiled into LOCALES (no system locale is installed) and
# the test runs with LOCPATH=LOCALES and LC_ALL=LOCALE; the test checks
# GetACP() itself. Leaves the prefix's server running with its services
# started, away from the test's output; a cleanup step stops it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$1
locales=$2
locale=$3
source_name=${locale%%.*}
charmap=${locale#*.}

# Under the WoW64 Wine the programs run inside its root, whose C library
# reads the compiled locale: compile it there (the build folder is bound into
# the root at its own path).
if [ -n "${SV_WOW64_ROOT:-}" ]; then
  in_root() { chroot "$SV_WOW64_ROOT" "$@"; }
  sources=$SV_WOW64_ROOT/usr/share/i18n/locales
else
  in_root() { "$@"; }
  sources=/usr/share/i18n/locales
fi
if [ ! -f "$sources/$source_name" ]; then
  echo "prepare-codepage-prefix: no $sources/$source_name (Debian package locales)" >&2
  exit 1
fi
if [ ! -f "$locales/$locale/LC_CTYPE" ]; then
  mkdir -p "$locales"
  # localedef warns about details of some sources and says so in its status;
  # the compiled locale is what counts.
  in_root localedef -i "$source_name" -f "$charmap" "$locales/$locale" >/dev/null 2>&1 || true
  if [ ! -f "$locales/$locale/LC_CTYPE" ]; then
    echo "prepare-codepage-prefix: localedef made no $locales/$locale" >&2
    exit 1
  fi
fi

export LOCPATH=$locales LC_ALL=$locale LANG=$locale
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
sv_wine_prefix "$prefix"
sv_wine_start
