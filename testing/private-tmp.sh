#!/bin/sh
# Runs a command with TMPDIR set to a folder of its own, made under the
# folder named first and removed however the command ends, so nothing the
# command or what it starts puts in its temporary folder outlives the run.
# SIGTERM, SIGINT and SIGHUP sent here are passed on to the command; its
# exit status is passed back, and a signal that ended it is raised again
# here, so the caller sees what it would have seen without this script.
#   usage: private-tmp.sh <parent folder> <command> [argument...]
set -u
if [ $# -lt 2 ]; then
  echo "usage: private-tmp.sh <parent folder> <command> [argument...]" >&2
  exit 2
fi
parent=$1
shift
mkdir -p "$parent" || exit 1
TMPDIR=$(mktemp -d "$parent/zuvavir-XXXXXX") || exit 1
export TMPDIR

child=
pending=
caught=
forward() {
  caught=1
  if [ -n "$child" ]; then kill -s "$1" "$child" 2>/dev/null; else pending=$1; fi
}
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

# A command the shell starts in the background ignores SIGINT and SIGQUIT;
# it gets their usual meaning back.
env --default-signal=INT,QUIT "$@" &
child=$!
[ -z "$pending" ] || kill -s "$pending" "$child" 2>/dev/null
while :; do
  caught=
  wait "$child"
  status=$?
  # A caught signal ends the wait early, while the command may still run.
  if [ -z "$caught" ] || ! kill -0 "$child" 2>/dev/null; then break; fi
done

# A folder the command made unreadable would stop the removal.
chmod -R u+rwx "$TMPDIR" 2>/dev/null
rm -rf "$TMPDIR" || echo "private-tmp.sh: could not remove $TMPDIR" >&2

if [ "$status" -gt 128 ] && signal=$(kill -l "$status" 2>/dev/null); then
  case $signal in
    # These stop a process rather than end it: the status was a plain exit.
    STOP | TSTP | TTIN | TTOU) ;;
    *)
      trap - "$signal"
      # The command has dumped its core already, if it was to.
      ulimit -c 0
      kill -s "$signal" $$
      ;;
  esac
fi
exit "$status"
