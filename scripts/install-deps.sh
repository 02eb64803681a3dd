#!/usr/bin/env bash
# Makes sure this Debian machine has what the build and the tests need. As root it installs
# what is missing; otherwise it names the exact command to run. Without the required
# packages it stops; without the wanted ones the build goes on (no sound-card capture without
# the ALSA headers, and the tests that need sox, ALSA or Chromium are skipped).
set -euo pipefail

required=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libsndfile1-dev
  nlohmann-json3-dev)
# libsox-fmt-all: sox's FLAC, Ogg and MP3 writers, for the tests of every audio format.
# chromium: headless, it renders the HTML report in a test.
wanted=(ninja-build libasound2-dev sox libsox-fmt-all alsa-utils chromium)
if [ "${VELMORIN_FUZZ_DEPS:-0}" = 1 ]; then
  required+=(clang libclang-rt-14-dev)
fi
if [ "${VELMORIN_VALGRIND_DEPS:-0}" = 1 ]; then
  required+=(valgrind)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missingRequired=()
missingWanted=()
for package in "${required[@]}"; do installed "$package" || missingRequired+=("$package"); done
for package in "${wanted[@]}"; do installed "$package" || missingWanted+=("$package"); done
missing=("${missingRequired[@]}" "${missingWanted[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#missingRequired[@]} -ne 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missingRequired[@]}"
  fi
  # One wanted package that cannot be had does not stop the build, nor keep the others out.
  for package in "${missingWanted[@]}"; do
    apt-get install -y -qq --no-install-recommends "$package" ||
      echo "(building on without $package)" >&2
  done
  exit 0
fi

echo "Missing packages. Run:" >&2
echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
if [ ${#missingRequired[@]} -ne 0 ]; then
  exit 1
fi
echo "(building on without them: ${missingWanted[*]})" >&2
