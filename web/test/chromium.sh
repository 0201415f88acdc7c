#!/bin/sh
# Starts Debian's Chromium for the page tests. Run as root, Chromium raises
# its main, I/O and compositor threads to nice -8, which starves the rest of
# a parallel test run (the whole-program tests timed out beside it); without
# the right to do so it shares the machine evenly.
if [ "$(id -u)" = 0 ]; then
  exec setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice /usr/bin/chromium "$@"
fi
exec /usr/bin/chromium "$@"
