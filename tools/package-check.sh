#!/usr/bin/env bash
# Checks the Debian package that `./dev package` built, with what needs no
# change to this machine (`./dev package --check` runs it; so does CI):
#   lintian (no error, no warning but those debian/*.lintian-overrides name);
#   desktop-file-validate and appstreamcli on the desktop entry and metainfo;
#   hardening-check on every program and library in the package;
#   the contents: exactly the product's files, all owned by root, folders and
#   programs 0755, other files 0644; the program's root certificates the
#   distribution's alone;
#   the program unpacked with dpkg-deb -x opening its window on a virtual display.
#
#   tools/package-check.sh [folder with the .deb files]   (default: build-deb)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${1:-$ROOT/build-deb}"
APP_ID=com.corvix.zuvavir-admin

say() { printf '%s\n' "$*" >&2; }
failures=()
fail() {
  say "FAIL: $*"
  failures+=("$1")
}

shopt -s nullglob
debs=("$DIR"/zuvavir-admin_*.deb)
dbgsyms=("$DIR"/zuvavir-admin-dbgsym_*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || { say "no single zuvavir-admin_*.deb in $DIR: run ./dev package"; exit 2; }
DEB="${debs[0]}"
say "== checking $(basename "$DEB")"

# A folder the unpacked program passes its start-up check in: made by this
# user, writable by no one else, its files likewise.
umask 022
WORK="$(mktemp -d "$DIR/check.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
UNPACKED="$WORK/root"
dpkg-deb -x "$DEB" "$UNPACKED"

say "-- lintian"
if ! lintian --fail-on error,warning --display-info "$DEB" "${dbgsyms[@]}"; then
  fail "lintian reports an error or a warning"
fi

say "-- desktop entry and metainfo"
entry="$UNPACKED/usr/share/applications/$APP_ID.desktop"
report="$(desktop-file-validate "$entry" 2>&1)" || true
if [[ -n "$report" ]]; then
  say "$report"
  fail "desktop-file-validate reports on $APP_ID.desktop"
fi
# Its one note, that the identifier holds a hyphen, is an information about a
# name the console's settings fix.
metainfo="$UNPACKED/usr/share/metainfo/$APP_ID.metainfo.xml"
report="$(appstreamcli validate --no-net "$metainfo" 2>&1)" || fail "appstreamcli refuses $APP_ID.metainfo.xml"
say "$report"
if grep -Eq '^[EW]: ' <<<"$report"; then fail "appstreamcli reports an error or a warning"; fi

say "-- hardening-check"
# Not asked for: control-flow protection, which no program linked on Debian 12
# can have (its C library's start files carry no IBT and SHSTK property, so
# the linker drops the program's); and the page extension's stack protector,
# which hardening-check finds only in a function that holds an array, and
# none of the extension's does. That it was built with the protector, every
# part of it, the debug symbols' compiler lines say.
program=./usr/lib/zuvavir-admin/zuvavir-admin
extension=./usr/lib/zuvavir-admin/zuvavir-admin-page/libzuvavir-admin-page.so
elves="$(cd "$UNPACKED" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print | sort)"
[[ "$elves" == "$(printf '%s\n' "$program" "$extension" | sort)" ]] ||
  fail "the package's binaries are not the program and its page extension alone: $(echo $elves)"
hardening-check --nocfprotection "$UNPACKED/$program" || fail "hardening-check: $program"
hardening-check --nocfprotection --nostackprotector "$UNPACKED/$extension" || fail "hardening-check: $extension"
if ((${#dbgsyms[@]} == 1)); then
  dpkg-deb -x "${dbgsyms[0]}" "$WORK/debug"
  producers="$(find "$WORK/debug" -path '*/.build-id/*' -name '*.debug' -exec readelf --debug-dump=info {} + 2>/dev/null |
    sed -n 's/.*DW_AT_producer .*): //p' | sort -u)"
  if [[ -z "$producers" ]] || grep -v -- '-fstack-protector-strong' <<<"$producers"; then
    fail "a part of the binaries was compiled without -fstack-protector-strong"
  fi
else
  fail "no single zuvavir-admin-dbgsym_*.deb beside the package"
fi

say "-- contents"
# Every entry: its type and mode, owner, path (and link target).
listing="$(dpkg-deb --contents "$DEB" | awk '{ path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print $1, $2, path }')"
expected_files="$(printf '%s\n' \
  ./usr/bin/zuvavir-admin \
  ./usr/lib/zuvavir-admin/zuvavir-admin \
  ./usr/lib/zuvavir-admin/zuvavir-admin-page/libzuvavir-admin-page.so \
  "./usr/share/applications/$APP_ID.desktop" \
  "./usr/share/metainfo/$APP_ID.metainfo.xml" \
  "./usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" \
  ./usr/share/man/man1/zuvavir-admin.1.gz \
  ./usr/share/doc/zuvavir-admin/changelog.Debian.gz \
  ./usr/share/doc/zuvavir-admin/copyright \
  ./usr/share/lintian/overrides/zuvavir-admin \
  $(for size in 16 24 32 48 64 128 256; do echo "./usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"; done) |
  sort)"
found_files="$(awk '$1 !~ /^d/ { sub(/ -> .*/, "", $3); print $3 }' <<<"$listing" | sort)"
if [[ "$found_files" != "$expected_files" ]]; then
  say "files the package should hold (<) and does (>):"
  diff <(echo "$expected_files") <(echo "$found_files") >&2 || true
  fail "the package holds other files than the product's"
fi
while read -r mode owner path; do
  case "$mode" in
    d*) want=drwxr-xr-x ;;
    l*) want=lrwxrwxrwx ;;
    *) [[ "$path" == ./usr/lib/zuvavir-admin/zuvavir-admin ]] && want=-rwxr-xr-x || want=-rw-r--r-- ;;
  esac
  [[ "$mode" == "$want" ]] || fail "$path has mode $mode, not $want"
  [[ "$owner" == root/root ]] || fail "$path belongs to $owner, not root/root"
done <<<"$listing"
grep -q '^l.* ./usr/bin/zuvavir-admin -> ../lib/zuvavir-admin/zuvavir-admin$' <<<"$listing" ||
  fail "/usr/bin/zuvavir-admin does not lead to the program"
# The roots the program trusts are the distribution's (those of the
# ca-certificates package this machine has), none the machine added.
embedded="$(strings -a "$UNPACKED/$program" | grep -c -- '-----BEGIN CERTIFICATE-----' || true)"
shipped="$(find /usr/share/ca-certificates/mozilla -name '*.crt' | wc -l)"
((embedded == shipped)) ||
  fail "the program embeds $embedded root certificates, the ca-certificates package ships $shipped"

say "-- the unpacked program opens its window"
mkdir -p "$WORK/home"
# Polls the display for the window (a bound for a hang, not a guess of how
# long a start takes), then ends the program.
if ! env -u WAYLAND_DISPLAY HOME="$WORK/home" xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    bash -c '
      "$1" > "$2/stdout" 2> "$2/stderr" &
      program=$!
      for _ in $(seq 600); do
        if xwininfo -root -tree | grep -Eq "\"Zuvavir Admin\": \([^)]*\) +[0-9]{3,}x[0-9]{3,}"; then
          kill "$program"; wait "$program" 2>/dev/null; exit 0
        fi
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
      done
      kill "$program" 2>/dev/null; wait "$program" 2>/dev/null
      echo "no window \"Zuvavir Admin\"; the program said:" >&2
      cat "$2/stderr" >&2
      exit 1' _ "$UNPACKED/usr/bin/zuvavir-admin" "$WORK"; then
  fail "the unpacked program did not open its window"
fi

if ((${#failures[@]})); then
  say "package check: ${#failures[@]} failure(s)"
  exit 1
fi
say "package check: passed"
