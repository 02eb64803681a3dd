#!/usr/bin/env bash
# Peak memory of velmorin-rescue on a six-hour recording: one take, the robust decoder, quiet;
# then with each output written, the recording given twice as two takes, and a noisy recording
# of the same tape alone and with the report.
# The tape (the same four files over and over, as unsigned 8-bit raw at 44,100 samples per
# second, two renderings end to end, just under the six hours a recording may last) is made in a temporary folder that is
# removed afterwards; it is about 950 MB, and a second as big for the noisy runs. Prints for each run the exit status, the time and the
# peak resident set (wait4's ru_maxrss of the child), and the summary of the first.
# usage: bench/rescue_memory.sh [--work DIR]   BENCH_BUILD names the build folder (default
# build-bench); KEEP=1 leaves the folder and its listing and messages in place.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build-bench}
parent=${TMPDIR:-/tmp}
[ "${1:-}" = --work ] && parent=$2
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVELMORIN_BENCH=ON -DVELMORIN_TESTS=OFF \
  -DVELMORIN_SANITIZE=OFF -DVELMORIN_FUZZ=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target velmorin-rescue velmorin-tapegen velmorin-bench >/dev/null

work=$(mktemp -d "$parent/velmorin-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT; [ -n "${KEEP:-}" ] && trap - EXIT
rate=44100
seq 1 3000 >"$work/numbers"
head -c 12000 /dev/zero | tr '\0' '\252' >"$work/pattern"
awk 'BEGIN { for (i = 0; i < 9000; i++) printf "%c", (i * 37 + 11) % 256 }' LC_ALL=C >"$work/ramp"
printf '10 PRINT "VELMORIN"\n20 GOTO 10\n' >"$work/basic"
# A round of the four files lasts about 5.2 minutes: 35 rounds and 34 make 5.93 hours, the
# longest whole number of rounds under the six hours a recording may last.
for part in 1:180 2:173; do
  "$build/tools/velmorin-tapegen" -o "$work/part${part%%:*}.raw" --rate "$rate" --minutes "${part#*:}" \
    NUMBERS="$work/numbers":1900 PATTERN="$work/pattern":3000 RAMP="$work/ramp":e00:e00 BASIC="$work/basic":1900:8023
done
cat "$work/part1.raw" "$work/part2.raw" >"$work/six-hours.raw"
rm "$work/part1.raw" "$work/part2.raw"
bytes=$(stat -c %s "$work/six-hours.raw")
printf 'recording: %d samples (%.2f hours) of 8-bit raw at %d samples/s\n' "$bytes" \
  "$(awk "BEGIN { print $bytes / $rate / 3600 }")" "$rate"

# velmorin-bench --measured runs the command in a fresh child and prints its time, processor
# time, peak and status. One take as it is, with each output, and the recording as two takes.
run() {
  local title=$1
  shift
  read -r seconds cpuSeconds peakKiB status < <("$build/bench/velmorin-bench" --measured "$work/listing" \
    "$build/src/velmorin-rescue" --quiet --decoder robust --raw-rate "$rate" "$@" 2>"$work/messages")
  printf '%-22s status %s, %6.1f s, peak resident set %7d KiB (%d MiB)\n' "$title:" "$status" "$seconds" \
    "$peakKiB" "$((peakKiB / 1024))"
  [ -s "$work/messages" ] && sed "s/^/  /" "$work/messages"
  [ -f "$work/out.html" ] && echo "  the report's page: $(stat -c %s "$work/out.html") bytes"
  rm -rf "$work/out" "$work/out.uef" "$work/out.csw" "$work/out.html"
}
run "one take" "$work/six-hours.raw"
echo "summary: $(tail -n 1 "$work/listing")"
run "with --uef" --uef "$work/out.uef" "$work/six-hours.raw"
run "with --csw" --csw "$work/out.csw" "$work/six-hours.raw"
run "with --report" --report "$work/out.html" "$work/six-hours.raw"
run "with -o --catalog" -o "$work/out" --catalog "$work/six-hours.raw"
run "with --json" --json "$work/six-hours.raw"
# A copy, for the same file named twice is read once.
cp "$work/six-hours.raw" "$work/again.raw"
run "as two takes" "$work/six-hours.raw" "$work/again.raw"
rm "$work/again.raw"

# The same tape recorded noisy (the signal at 40, Gaussian noise of 35: about half the blocks
# repaired and some damaged), where soft values and the report's places are kept.
for part in 1:180 2:173; do
  "$build/tools/velmorin-tapegen" -o "$work/part${part%%:*}.raw" --rate "$rate" --minutes "${part#*:}" --noise 35 \
    --amplitude 40 NUMBERS="$work/numbers":1900 PATTERN="$work/pattern":3000 RAMP="$work/ramp":e00:e00 \
    BASIC="$work/basic":1900:8023
done
cat "$work/part1.raw" "$work/part2.raw" >"$work/noisy.raw"
rm "$work/part1.raw" "$work/part2.raw" "$work/six-hours.raw"
run "noisy" "$work/noisy.raw"
echo "summary: $(tail -n 1 "$work/listing")"
run "noisy with --report" --report "$work/out.html" "$work/noisy.raw"
true
