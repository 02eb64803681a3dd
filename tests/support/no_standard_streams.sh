#!/bin/sh
# Usage: no_standard_streams.sh NM LIBRARY...
# Libraries do not print: fails when a library below the front ends references the standard
# streams (std::cout, std::cerr, std::clog and their wide twins, stdio's stdout and stderr,
# through which every fprintf, fputs or fwrite to them goes) or a call that writes to them
# alone (printf, puts, putchar, perror and their checked forms). Their messages go to the sink
# that the front end passes in.
nm=$1
shift

# Libraries that still print, each with what is left to do. An entry whose library no longer
# prints fails the check too, so that the table is emptied as the work is done.
#   library            what is left
exceptions='
'

forbidden='^(std::(w?cout|w?cerr|w?clog)|stdout|stderr|_IO_(2_1_)?std(out|err)_?|printf|vprintf|puts|putchar|perror|__printf_chk|__vprintf_chk)$'

status=0
checked=
for library in "$@"; do
    name=$(basename "$library" .a)
    name=${name#lib}
    checked="$checked $name"
    found=$("$nm" -u -C "$library" 2>/dev/null | awk '$1 == "U" { $1 = ""; sub(/^ /, ""); print }' |
        grep -E "$forbidden" | sort -u)
    excepted=$(printf '%s\n' "$exceptions" | awk -v n="$name" '$1 == n')
    if [ -n "$found" ] && [ -z "$excepted" ]; then
        echo "$name writes to the standard streams (its messages belong in a sink):"
        echo "$found" | sed 's/^/    /'
        status=1
    elif [ -z "$found" ] && [ -n "$excepted" ]; then
        echo "$name no longer writes to the standard streams: take it out of the table in $0"
        status=1
    elif [ -n "$found" ]; then
        echo "known exception, still to do: $excepted"
    fi
done
[ $status -eq 0 ] && echo "no standard streams in:$checked"
exit $status
