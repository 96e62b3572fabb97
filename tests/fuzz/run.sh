#!/usr/bin/env bash
# Runs every fuzz target of a DRELK_FUZZ build tree for SECONDS each, from its seed corpus in
# tests/fuzz/corpus/NAME/, up to JOBS targets at a time. New corpus entries go into a temporary
# copy, never into the repo; an input that crashes is kept under BUILD/fuzz-artifacts/NAME/.
# Prints one line per target with its executions; exits 1 when any target failed.
# Usage: run.sh BUILD [SECONDS] [JOBS]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
jobs=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/drelk-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 artifacts="$build/fuzz-artifacts/$1/"
  rm -rf "$artifacts" && mkdir -p "$artifacts" "$work/$name"
  cp "$here/corpus/$name"/* "$work/$name"/
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work/$name" >"$work/$name.log" 2>&1
  echo $? >"$work/$name.rc"
}

names=()
for dir in "$here"/corpus/*/; do names+=("$(basename "$dir")"); done
for name in "${names[@]}"; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz: no target $build/fuzz/fuzz_$name"; exit 1; }
done
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$name" &
done
wait

failed=0
for name in "${names[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -1)
  corpus=$(ls "$work/$name" | wc -l)
  if [ "$(cat "$work/$name.rc")" = 0 ]; then
    printf 'fuzz %-16s ok      %10s runs in %ss, corpus %s entries\n' "$name" "${runs:-?}" \
      "$seconds" "$corpus"
  else
    failed=1
    printf 'fuzz %-16s FAILED  %10s runs; input kept in %s\n' "$name" "${runs:-?}" \
      "$build/fuzz-artifacts/$name/"
    grep -v -E '^#[0-9]+[[:space:]]+(INITED|NEW|REDUCE|pulse|RELOAD)' "$work/$name.log" | tail -40 |
      sed 's/^/    /'
  fi
done
exit $failed
