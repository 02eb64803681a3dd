#!/usr/bin/env bash
# The main job on the bundled recording: decode examples/tape.wav with -s -c -a in a scratch
# folder, then show the listing, the saved files, the catalog and the disc image's catalogue;
# then velmorin-rescue on the same recording to files, a disc image and a UEF image.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmorin-demo.XXXXXX")
cd "$scratch"

echo "== velmorin -w examples/tape.wav -s -c -a image.ssd   (in $scratch)"
"$build/src/velmorin" -w "$top/examples/tape.wav" -s -c -a image.ssd
echo
echo "== saved files"
ls -l --time-style=+ | sed 1d
echo
echo "== __CATALOG__"
cat __CATALOG__
echo
echo "== the disc image's catalogue"
"$build/tools/dfscat" image.ssd
echo
echo "== WELCOME, as saved"
cat WELCOME

echo
echo "== velmorin-rescue examples/tape.wav -o files --catalog --ssd rescued.ssd --uef tape.uef"
"$build/src/velmorin-rescue" "$top/examples/tape.wav" -o files --catalog --ssd rescued.ssd --uef tape.uef
echo
echo "== files/"
ls -l --time-style=+ files | sed 1d
echo
echo "== files/__CATALOG__"
cat files/__CATALOG__
echo
echo "== the rescued disc image's catalogue"
"$build/tools/dfscat" rescued.ssd
if [ -f tape.uef ]; then
  echo
  echo "== tape.uef, read back by velmorin-rescue"
  "$build/src/velmorin-rescue" -q tape.uef
fi
