#!/usr/bin/env bash
# Makes sure this Debian machine has what the build and the tests need. As root it installs
# what is missing; otherwise it names the exact command to run and stops.
set -euo pipefail

required=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libasound2-dev sox alsa-utils)
if [ "${VELMORIN_FUZZ_DEPS:-0}" = 1 ]; then
  required+=(clang libclang-rt-14-dev)
fi
if [ "${VELMORIN_VALGRIND_DEPS:-0}" = 1 ]; then
  required+=(valgrind)
fi

missing=()
for package in "${required[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
