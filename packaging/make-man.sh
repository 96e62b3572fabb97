#!/bin/sh
# make-man.sh PROGRAM INCLUDE OUT [--subcommands]
# Writes the gzipped man page OUT for PROGRAM: help2man from its --help and --version, the
# hand-written sections of INCLUDE, and with --subcommands the help of every subcommand.
set -eu
program=$1 include=$2 out=$3 subcommands=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
page=${out%.gz}
rm -f "$page" "$out"

set -- --no-info --locale=C.UTF-8 --output="$page"
if [ "$subcommands" = --subcommands ]; then
  sh "$here/subcommand-help.sh" "$program" >"$page.commands.h2m"
  set -- "$@" --include="$page.commands.h2m"
fi
# The window program answers --help without a display; keep Qt from looking for one anyway.
QT_QPA_PLATFORM=offscreen help2man "$@" --include="$include" "$program"
gzip -9n "$page"
rm -f "$page.commands.h2m"
