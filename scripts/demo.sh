#!/usr/bin/env bash
# The main job: until the bundled recording lands, show the help text.
set -u
build=${1:-build}
"$build/src/velmorin" -h || true
