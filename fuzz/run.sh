#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from seeds written afresh into the build folder.
# usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
# A finding fails the run (the other targets still run) and leaves the input that caused it
# in BUILD_DIR/fuzz-findings/; replay it with BUILD_DIR/fuzz/<target> <file>.
# VELMORIN_FUZZ_TARGETS picks targets as "seeds:target" pairs (default: all of them).
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]}
build=$(cd "$build" && pwd) # the targets work in a folder of their own
seconds=${2:-60}

corpus="$build/fuzz-corpus"
findings="$build/fuzz-findings"
rm -rf "$corpus/seeds"
mkdir -p "$findings"
"$build/fuzz/fuzz_make_seeds" "$corpus/seeds"

# The targets' working folders go here too, so that one left by a crash stays in the build.
export TMPDIR="$build/fuzz-tmp"
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for pair in ${VELMORIN_FUZZ_TARGETS:-wav:fuzz_wav_source decode:fuzz_decode_run disc:fuzz_disc_image tapeimage:fuzz_tape_image timeline:fuzz_timeline robust:fuzz_robust_decoder tapeimage:fuzz_tape_files recordings:fuzz_recordings}; do
  seeds=${pair%%:*}
  target=${pair#*:}
  work="$corpus/$target"
  mkdir -p "$work"
  echo "== $target: ${seconds}s"
  # New inputs go to the first folder, which persists between runs in the same build folder.
  if ! "$build/fuzz/$target" "$work" "$corpus/seeds/$seeds" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" 2>"$build/fuzz-$target.log"; then
    echo "$target: FINDING; the last lines of $build/fuzz-$target.log:"
    tail -n 40 "$build/fuzz-$target.log"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|Done [0-9]+ runs' "$build/fuzz-$target.log" || true
  fi
done
exit $status
