#!/bin/sh
# Prints a help2man include section [COMMANDS] made of `PROGRAM SUB... --help` for every
# subcommand that `PROGRAM --help` lists, and for the subcommands those list in turn, so the man
# page documents each subcommand's options exactly as the program states them.
set -eu
program=$1

# The subcommands that `PROGRAM [SUB]... --help` lists.
subcommands() {
  "$@" --help | awk '
    /^Subcommands:/ { listing = 1; next }
    listing && /^  [a-z]/ { print $1; next }
    listing && !/^ / { listing = 0 }'
}

# One help text in roff.
format='
  function roff(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    if (s ~ /^[.'\'']/) s = "\\&" s
    return s
  }
  # A term may break after a comma (a long list of values).
  function term(s) {
    s = roff(s)
    gsub(/,/, ",\\:", s)
    return s
  }
  # An entry "  TERM   DESCRIPTION"; a long TERM has its description on the next line.
  /^  [^ ]/ {
    line = substr($0, 3)
    if (match(line, /   */)) {
      printf ".TP\n\\fB%s\\fR\n%s\n", term(substr(line, 1, RSTART - 1)),
             roff(substr(line, RSTART + RLENGTH))
    } else {
      printf ".TP\n\\fB%s\\fR\n", term(line)
    }
    next
  }
  /^   / { sub(/^ +/, ""); print roff($0); next }
  /^$/ { next }
  /^[A-Z][a-z]*:$/ { printf ".PP\n\\fI%s\\fR\n", roff($0); next }
  /^Usage: / { printf ".PP\n\\fBUsage:\\fR %s\n", roff(substr($0, 8)); next }
  { printf ".PP\n%s\n", roff($0) }'

# section PROGRAM SUB...: the subsection of one subcommand, then those of its own subcommands.
section() {
  prog=$1
  shift
  printf '.SS "%s"\n' "$(basename "$prog") $*"
  "$prog" "$@" --help | awk "$format"
  for nested in $(subcommands "$prog" "$@"); do
    section "$prog" "$@" "$nested"
  done
}

# Left-adjusted and unhyphenated: the long value lists of an option would be stretched and cut.
printf '[COMMANDS]\n.ad l\n.nh\n'
for sub in $(subcommands "$program"); do
  section "$program" "$sub"
done
printf '.hy\n.ad b\n'
