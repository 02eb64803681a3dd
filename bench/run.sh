#!/usr/bin/env bash
# Measures the decoder: builds an optimised tree, renders a long tape (60 minutes unless told
# otherwise), decodes it from raw and from 16-bit stereo WAV with the real binary, and prints
# samples per second, the real-time factor at 44,100 samples per second, peak memory and the
# ratio to a plain read of the same file; then the per-sample micro-benchmarks.
# usage: bench/run.sh [--minutes N] [--short-minutes N] [--repeats N] [--work DIR]
# BENCH_BUILD names the build folder (default build-bench), BENCH_JOBS the compile jobs (default
# every core); BENCH_MICRO=0 skips the micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build-bench}
jobs=${BENCH_JOBS:-$(nproc)}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVELMORIN_BENCH=ON -DVELMORIN_TESTS=OFF \
  -DVELMORIN_SANITIZE=OFF -DVELMORIN_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target velmorin velmorin-rescue velmorin-bench velmorin-robust-decode velmorin-robust-sweep velmorin-takes-sweep >/dev/null
"$build/bench/velmorin-bench" --velmorin "$build/src/velmorin" "$@"

if [ "${BENCH_MICRO:-1}" != 0 ] && cmake --build "$build" -j "$jobs" --target velmorin-microbench >/dev/null 2>&1; then
  echo
  "$build/bench/velmorin-microbench" --benchmark_min_time=0.5
fi
