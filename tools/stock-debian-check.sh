#!/usr/bin/env bash
# Checks on a stock machine: a fresh minimal Debian root, made with
# debootstrap from this machine's Debian mirror, with nothing else installed.
# Needs root. Takes long (the roots and their packages); not for CI.
#
#   sudo tools/stock-debian-check.sh [root folder]
#     Debian 12: `./dev test` from a clean clone, then `./dev run` on a virtual
#     display: the README's commands set up a stock machine.
#
#   sudo tools/stock-debian-check.sh --package [zuvavir-admin_*.deb]   (default: the one in build-deb/)
#     Debian 12, then Debian 13: `apt-get install ./<package>` without the
#     recommended packages (so nothing the package needs comes in another
#     way); the installed program opening its window with its icon and window
#     class, and signing in to the build's demo vault, as the root's plain
#     user; the start-up benchmark against it; then `apt-get purge`: every
#     file `dpkg -L` named is gone, and the user's last-server file stays.
#     Needs the build of `./dev test` (the demo vault, the benchmark, the
#     pinned Node.js) and `./dev package`. Run it after every change to the
#     packaging.
#
# The mirrors are the ones this machine's apt uses for bookworm and
# bookworm-security (they serve Debian 13 as well); to use others, or where
# its sources name none:
#
#   sudo env ZUVAVIR_DEBIAN_MIRROR=URL ZUVAVIR_DEBIAN_SECURITY_MIRROR=URL tools/stock-debian-check.sh
#
# Keeps each root afterwards for a look (ZUVAVIR_KEEP_ROOT=0 removes it).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED="$(cd "$ROOT/.." && pwd)/shared"

say() { printf '%s\n' "$*" >&2; }

[[ $(id -u) -eq 0 ]] || { say "run as root: debootstrap and chroot need it"; exit 2; }
[[ -d "$SHARED" ]] || { say "no shared folder beside the checkout ($SHARED)"; exit 2; }

APT_SOURCES=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)

# The first URI this machine's apt uses for a Debian suite: one-line entries
# ("deb [options] URI suite components"), and deb822 stanzas whose Types hold
# deb and which are not disabled, their fields in any order. A mirror list
# (mirror+file:) stands for its first mirror.
debian_uri() {
  local suite="$1" files=() f uri
  for f in "${APT_SOURCES[@]}"; do
    [[ -f "$f" ]] && files+=("$f")
  done
  ((${#files[@]})) || return 0
  uri="$(awk -v suite="$suite" '
    function flush(   n, i, s, u) {
      if (!found && uris != "" && (" " types " ") ~ / deb / && enabled != "no") {
        n = split(suites, s)
        for (i = 1; i <= n; i++) if (s[i] == suite) { split(uris, u); print u[1]; found = 1; break }
      }
      types = ""; uris = ""; suites = ""; enabled = ""; key = ""
    }
    found { exit }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^#/) next
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      value = $0
      if ($0 !~ /^[ \t]/) {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        value = substr($0, index($0, ":") + 1)
      }
      if (key == "types") types = types " " value
      else if (key == "uris") uris = uris " " value
      else if (key == "suites") suites = suites " " value
      else if (key == "enabled") { enabled = tolower(value); gsub(/[ \t]/, "", enabled) }
      next
    }
    {
      line = $0
      sub(/#.*/, "", line)
      gsub(/\[[^]]*\]/, " ", line)
      if (split(line, f) >= 3 && f[1] == "deb" && f[3] == suite) { print f[2]; found = 1; exit }
    }
    END { flush() }' "${files[@]}")"
  if [[ "$uri" == mirror+file:* ]]; then
    f="${uri#mirror+file:}"
    while [[ "$f" == //* ]]; do f="${f#/}"; done
    [[ -f "$f" ]] || return 0
    uri="$(awk '$0 !~ /^[ \t]*(#|$)/ { print $1; exit }' "$f")"
  fi
  printf '%s' "$uri"
}

MIRROR="${ZUVAVIR_DEBIAN_MIRROR:-$(debian_uri bookworm)}"
SECURITY="${ZUVAVIR_DEBIAN_SECURITY_MIRROR:-$(debian_uri bookworm-security)}"
no_mirror() {
  say "this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/*.list and *.sources)" \
    "name no mirror for $1: give one with $2=URL"
  exit 2
}
[[ -n "$MIRROR" ]] || no_mirror bookworm ZUVAVIR_DEBIAN_MIRROR
[[ -n "$SECURITY" ]] || no_mirror bookworm-security ZUVAVIR_DEBIAN_SECURITY_MIRROR

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap on this machine"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

mounted=()
roots=()
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m="${mounted[i]}"
    umount -R "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  if [[ "${ZUVAVIR_KEEP_ROOT:-1}" == 0 ]]; then
    for m in "${roots[@]}"; do rm -rf --one-file-system "$m" "$m.tmp"; done
  fi
}
trap cleanup EXIT

minutes() { printf '%d min %d s' $(($1 / 60)) $(($1 % 60)); }

# make_root <suite> <folder>: a minimal root of that suite with the apt
# sources of a stock installation (the release, its updates and security),
# this machine's name servers and certificate authorities, /proc, /sys and /dev.
make_root() {
  local suite="$1" target="$2" fs
  roots+=("$target")
  # Its / as on any machine (mktemp made the folder for its owner alone).
  chmod 0755 "$target"
  LOG="$target.log"
  say "making a minimal $suite root in $target from $MIRROR (log: $LOG)"
  debootstrap --variant=minbase "$suite" "$target" "$MIRROR" >"$LOG" 2>&1
  printf '%s\n' "deb $MIRROR $suite main" "deb $MIRROR $suite-updates main" "deb $SECURITY $suite-security main" \
    >"$target/etc/apt/sources.list"
  cp /etc/resolv.conf "$target/etc/resolv.conf"
  # This machine's own certificate authorities (a network that inspects HTTPS
  # has one); ca-certificates picks them up when it is installed.
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$target/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
  fi
  for fs in proc sys dev; do
    mkdir -p "$target/$fs"
    case "$fs" in
      proc) mount -t proc proc "$target/proc" ;;
      *) mount --rbind "/$fs" "$target/$fs"; mount --make-rslave "$target/$fs" ;;
    esac
    mounted+=("$target/$fs")
  done
}

extra_env=()
[[ -n "${NODE_EXTRA_CA_CERTS:-}" ]] && extra_env+=("NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS")
# in_root <folder> <command line>: run as root in that root, in a clean environment.
in_root() {
  chroot "$1" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive "${extra_env[@]}" \
    /bin/bash -c "$2" 2>&1 | tee -a "$LOG"
}

# The README's commands from a clean clone in a Debian 12 root.
check_source_build() {
  local target="$1" started commit
  started=$(date +%s)
  make_root bookworm "$target"
  # A clean clone of the committed state, with the shared folder beside it.
  commit="$(git -C "$ROOT" rev-parse HEAD)"
  mkdir -p "$target/work"
  git clone -q --no-checkout "$ROOT" "$target/work/zuvavir-admin"
  git -C "$target/work/zuvavir-admin" checkout -q --detach "$commit"
  cp -a "$SHARED" "$target/work/shared"
  [[ -n "$(git -C "$ROOT" status --porcelain)" ]] && say "note: uncommitted changes are not in the check (it runs $commit)"

  say "running ./dev test at $commit inside the root"
  local test_started ended status=0
  test_started=$(date +%s)
  in_root "$target" 'cd /work/zuvavir-admin && ./dev test' || status=$?
  ended=$(date +%s)
  say "./dev test in the stock root: $( ((status == 0)) && echo passed || echo "failed ($status)")," \
    "$(minutes $((ended - test_started))) ($(minutes $((ended - started))) in all, with making the root)"
  ((status == 0)) || exit "$status"

  # The console itself: still open after 20 s on a virtual display (timeout's 124).
  local run_status=0
  in_root "$target" 'cd /work/zuvavir-admin && xvfb-run -a -s "-screen 0 1600x1000x24" timeout 20 ./dev run' ||
    run_status=$?
  if ((run_status == 124)); then
    say "./dev run in the stock root: the console was up for 20 s"
  else
    say "./dev run in the stock root: ended with $run_status before 20 s"
    exit 1
  fi
}

BUILD="${ZUVAVIR_BUILD_DIR:-$ROOT/build}"
USER_HOME=/home/zuvavir
LAST_SERVER="$USER_HOME/Library/Application Support/com.corvix.zuvavir-admin/last-server"
AS_USER="setpriv --reuid=zuvavir --regid=zuvavir --init-groups"

# check_package <suite> <folder> <package>: install, run, sign in, purge.
check_package() {
  local suite="$1" target="$2" deb="$3" started step
  started=$(date +%s)
  make_root "$suite" "$target"
  say "$suite root made in $(minutes $(($(date +%s) - started)))"
  step=$(date +%s)
  cp "$deb" "$target/tmp/"
  say "installing $(basename "$deb") with apt in the $suite root"
  in_root "$target" "apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb")" \
    >/dev/null
  say "installed with what it needs in $(minutes $(($(date +%s) - step)))"
  in_root "$target" 'dpkg -L zuvavir-admin' >"$target.installed"
  in_root "$target" 'dpkg-query -W -f="\${Depends}\n" zuvavir-admin' | sed 's/^/Depends: /' >&2
  # Every library the program and its page extension load is there.
  if in_root "$target" 'ldd /usr/lib/zuvavir-admin/zuvavir-admin
                        ldd /usr/lib/zuvavir-admin/zuvavir-admin-page/libzuvavir-admin-page.so' |
      grep 'not found'; then
    say "the package's programs lack libraries in the $suite root"
    exit 1
  fi

  # A plain user, as whom the console runs; the program's folders belong to root.
  in_root "$target" "useradd --create-home --home-dir $USER_HOME zuvavir"
  printf '%s\n' '#!/bin/sh' "exec $AS_USER env HOME=$USER_HOME /usr/bin/zuvavir-admin \"\$@\"" \
    >"$target/usr/local/bin/zuvavir-admin-as-user"
  chmod 0755 "$target/usr/local/bin/zuvavir-admin-as-user"

  # The driver's work folders lie at the same path here and in the root.
  local shared="$target.tmp"
  mkdir -p "$shared" "$target$shared"
  mount --bind "$shared" "$target$shared"
  mounted+=("$target$shared")
  local tests=(env TMPDIR="$shared" ZUVAVIR_STOCK_ROOT="$target"
    ZUVAVIR_ADMIN_BINARY=/usr/local/bin/zuvavir-admin-as-user
    ZUVAVIR_FAKE_VAULT_BINARY="$BUILD/testing/zuvavir-fake-vault"
    "$ROOT/.tools/node/bin/node" --test --test-force-exit)

  say "the installed program opens its window (nothing but the package in the root)"
  "${tests[@]}" --test-name-pattern='^the window$' "$ROOT/tools/stock-debian-installed.test.mjs" 2>&1 | tee -a "$LOG"

  # Test tools only, beside the package: the driver, and a display for the benchmark.
  in_root "$target" 'apt-get install -y -qq --no-install-recommends webkit2gtk-driver xvfb xauth' >/dev/null
  say "the installed program signs in to the demo vault"
  "${tests[@]}" --test-name-pattern='^sign in$' "$ROOT/tools/stock-debian-installed.test.mjs" 2>&1 | tee -a "$LOG"
  in_root "$target" "test -s '$LAST_SERVER'" || { say "no last-server file after the sign-in"; exit 1; }

  say "the start-up benchmark against the installed program"
  mkdir -p "$target/opt/zuvavir-bench"
  cp "$BUILD/bench/desktop_startup_bench" "$target/opt/zuvavir-bench/"
  # Made by the X server when it runs as root; the benchmark's runs as the user.
  mkdir -p -m 1777 "$target/tmp/.X11-unix"
  in_root "$target" "$AS_USER env HOME=/tmp /opt/zuvavir-bench/desktop_startup_bench /usr/bin/zuvavir-admin"
  rm -rf "$target/opt/zuvavir-bench"

  say "purging the package"
  in_root "$target" 'apt-get purge -y -qq zuvavir-admin' >/dev/null
  # What the package installed is gone; a folder may stay only while another
  # package has files in it.
  local left=() path
  while IFS= read -r path; do
    [[ "$path" != /. ]] || continue
    [[ -e "$target$path" || -L "$target$path" ]] || continue
    if [[ -d "$target$path" && ! -L "$target$path" ]] && in_root "$target" "dpkg-query -S '$path'" >/dev/null; then
      continue
    fi
    left+=("$path")
  done <"$target.installed"
  if ((${#left[@]})); then
    say "left after the purge: ${left[*]}"
    exit 1
  fi
  in_root "$target" "test -s '$LAST_SERVER'" || { say "the purge took the user's last-server file"; exit 1; }
  say "$suite: installed, ran, signed in and purged cleanly; the user's last-server file stays" \
    "($(minutes $(($(date +%s) - started))) with making the root)"
}

if [[ "${1:-}" == --package ]]; then
  deb="${2:-}"
  if [[ -z "$deb" ]]; then
    shopt -s nullglob
    found=("$ROOT"/build-deb/zuvavir-admin_*.deb)
    shopt -u nullglob
    deb="${found[0]:-}"
  fi
  [[ -f "$deb" ]] || { say "no package: run ./dev package, or name one"; exit 2; }
  deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
  for needed in "$BUILD/testing/zuvavir-fake-vault" "$BUILD/bench/desktop_startup_bench" "$ROOT/.tools/node/bin/node"; do
    [[ -x "$needed" ]] || { say "no $needed: run ./dev test first (the check uses its build)"; exit 2; }
  done
  for suite in bookworm trixie; do
    check_package "$suite" "$(mktemp -d "/var/tmp/zuvavir-stock-$suite.XXXXXX")" "$deb"
  done
else
  check_source_build "${1:-$(mktemp -d /var/tmp/zuvavir-stock-root.XXXXXX)}"
fi
