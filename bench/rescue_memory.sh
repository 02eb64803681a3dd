#!/usr/bin/env bash
# Peak memory of velmorin-rescue on a six-hour recording: one take, the robust decoder, quiet.
# The tape (the same four files over and over, as unsigned 8-bit raw at 44,100 samples per
# second, two renderings end to end, just under the six hours a recording may last) is made in a temporary folder that is
# removed afterwards; it is about 950 MB. Prints the blocks found, the exit status, the time
# and the peak resident set of the decode (wait4's ru_maxrss of the child).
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
cmake --build "$build" -j "$(nproc)" --target velmorin-rescue velmorin-tapegen velmorin-bench >/dev/null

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

# velmorin-bench --measured runs the command in a fresh child and prints its time, peak and status.
read -r seconds peakKiB status < <("$build/bench/velmorin-bench" --measured "$work/listing" \
  "$build/src/velmorin-rescue" --quiet --decoder robust --raw-rate "$rate" "$work/six-hours.raw" 2>"$work/messages")
echo "velmorin-rescue --quiet --decoder robust, one take: status $status, $seconds s," \
  "peak resident set $peakKiB KiB ($((peakKiB / 1024)) MiB)"
echo "summary: $(tail -n 1 "$work/listing")"; [ -s "$work/messages" ] && sed "s/^/  /" "$work/messages"
true
