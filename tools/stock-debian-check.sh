#!/usr/bin/env bash
# Runs `./dev test` from a clean clone inside a fresh minimal Debian 12 root,
# made with debootstrap from this machine's Debian mirror, with nothing else
# installed, then `./dev run` on a virtual display: the check that the README
# commands set up a stock machine.
# Needs root. Takes long (the root, the packages and a full build); not for CI.
#
#   sudo tools/stock-debian-check.sh [root folder]   (default: a new folder under /var/tmp)
#
# The mirrors are the ones this machine's apt uses for bookworm and
# bookworm-security; to use others, or where its sources name none:
#
#   sudo env ZUVAVIR_DEBIAN_MIRROR=URL ZUVAVIR_DEBIAN_SECURITY_MIRROR=URL tools/stock-debian-check.sh
#
# Keeps the root afterwards for a look (ZUVAVIR_KEEP_ROOT=0 removes it).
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

TARGET="${1:-$(mktemp -d /var/tmp/zuvavir-stock-root.XXXXXX)}"
LOG="$TARGET.log"

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap on this machine"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

mounted=()
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m="${mounted[i]}"
    umount -R "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  if [[ "${ZUVAVIR_KEEP_ROOT:-1}" == 0 ]]; then rm -rf --one-file-system "$TARGET"; fi
}
trap cleanup EXIT

started=$(date +%s)
say "making a minimal Debian 12 root in $TARGET from $MIRROR (log: $LOG)"
debootstrap --variant=minbase bookworm "$TARGET" "$MIRROR" >"$LOG" 2>&1

# What a stock installation's apt sees: the release, its updates and security.
cat >"$TARGET/etc/apt/sources.list" <<EOF
deb $MIRROR bookworm main
deb $MIRROR bookworm-updates main
deb $SECURITY bookworm-security main
EOF
cp /etc/resolv.conf "$TARGET/etc/resolv.conf"
# This machine's own certificate authorities (a network that inspects HTTPS
# has one); ca-certificates picks them up when ./dev installs it.
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$TARGET/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$TARGET/usr/local/share/ca-certificates/"
fi

for fs in proc sys dev; do
  mkdir -p "$TARGET/$fs"
  case "$fs" in
    proc) mount -t proc proc "$TARGET/proc" ;;
    *) mount --rbind "/$fs" "$TARGET/$fs"; mount --make-rslave "$TARGET/$fs" ;;
  esac
  mounted+=("$TARGET/$fs")
done

# A clean clone of the committed state, with the shared folder beside it.
commit="$(git -C "$ROOT" rev-parse HEAD)"
mkdir -p "$TARGET/work"
git clone -q --no-checkout "$ROOT" "$TARGET/work/zuvavir-admin"
git -C "$TARGET/work/zuvavir-admin" checkout -q --detach "$commit"
cp -a "$SHARED" "$TARGET/work/shared"
[[ -n "$(git -C "$ROOT" status --porcelain)" ]] && say "note: uncommitted changes are not in the check (it runs $commit)"

extra_env=()
[[ -n "${NODE_EXTRA_CA_CERTS:-}" ]] && extra_env+=("NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS")
in_root() {
  chroot "$TARGET" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" "${extra_env[@]}" \
    /bin/bash -c "cd /work/zuvavir-admin && $1" 2>&1 | tee -a "$LOG"
}

say "running ./dev test at $commit inside the root"
test_started=$(date +%s)
status=0
in_root './dev test' || status=$?
ended=$(date +%s)
say "./dev test in the stock root: $( ((status == 0)) && echo passed || echo "failed ($status)")," \
  "$(( (ended - test_started) / 60 )) min $(( (ended - test_started) % 60 )) s" \
  "($(( (ended - started) / 60 )) min in all, with making the root)"
((status == 0)) || exit "$status"

# The console itself: still open after 20 s on a virtual display (timeout's 124).
run_status=0
in_root 'xvfb-run -a -s "-screen 0 1600x1000x24" timeout 20 ./dev run' || run_status=$?
if ((run_status == 124)); then
  say "./dev run in the stock root: the console was up for 20 s"
else
  say "./dev run in the stock root: ended with $run_status before 20 s"
  exit 1
fi
