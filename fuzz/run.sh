#!/bin/sh
# Runs libFuzzer targets for a set time each and prints, per target, the
# executions, their rate, the coverage reached (edges and features) and the
# corpus size.
#   run.sh BIN_DIR WORK_DIR SECONDS [TARGET...]
# With no TARGET, every fuzz/<name>_fuzz.cpp is one; a target whose program
# is missing from BIN_DIR is a failure, so a new source file cannot be
# skipped silently. Each target works on WORK_DIR/<name> (kept between runs)
# and also reads fuzz/corpus/<name>/ and, when BIN_DIR holds <name>_seeds,
# the corpus that program writes. A crash, sanitizer report or timeout fails
# the run, with the input kept as WORK_DIR/<name>-crash-* (or similar) and
# the log's tail printed.
set -u
src=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { echo "usage: $0 BIN_DIR WORK_DIR SECONDS [TARGET...]" >&2; exit 2; }
bin=$1 work=$2 secs=$3
shift 3
targets=$*
if [ -z "$targets" ]; then
  for f in "$src"/*_fuzz.cpp; do targets="$targets $(basename "$f" .cpp)"; done
fi
mkdir -p "$work" || exit 1

status=0
printf '%-16s %12s %10s %8s %8s %8s\n' target executions exec/s cov ft corpus
for t in $targets; do
  exe=$bin/$t
  if [ ! -x "$exe" ]; then
    echo "$t: not built (is there a zw_fuzz_target line for it in fuzz/CMakeLists.txt?)"
    status=1
    continue
  fi
  corpus=$work/$t
  mkdir -p "$corpus"
  set --
  [ -d "$src/corpus/$t" ] && set -- "$src/corpus/$t"
  if [ -x "$bin/${t}_seeds" ]; then
    rm -rf "$work/$t.seeds" && mkdir -p "$work/$t.seeds" &&
      "$bin/${t}_seeds" "$work/$t.seeds" >/dev/null && set -- "$@" "$work/$t.seeds"
  fi
  [ -f "$src/$t.dict" ] && set -- "-dict=$src/$t.dict" "$@"
  log=$work/$t.log
  # the targets' own messages (libjpeg's warnings, traces) are dropped;
  # libFuzzer and the sanitizers keep writing to a copy of stderr
  if "$exe" -max_total_time="$secs" -timeout=20 -print_final_stats=1 -close_fd_mask=3 \
       -artifact_prefix="$work/$t-" "$corpus" "$@" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    last=$(grep ' cov: ' "$log" | tail -n 1)
    cov=$(printf '%s\n' "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(printf '%s\n' "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    corp=$(printf '%s\n' "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
    printf '%-16s %12s %10s %8s %8s %8s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" \
      "${ft:-?}" "${corp:-?}"
  else
    echo "$t: FAILED (log $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
