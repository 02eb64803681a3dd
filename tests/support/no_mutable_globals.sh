#!/bin/sh
# Usage: no_mutable_globals.sh NM LIBRARY...
# Fails when a library defines a writable variable of its own: any symbol in a data or bss
# section (not the read-only data that relocations put in .data.rel.ro), but for the
# unwinder's references, the standard streams' initialiser and the sanitizers' bookkeeping.
# A function-local static shows too, with its guard variable.
nm=$1
shift
status=0
for library in "$@"; do
    found=$("$nm" -C --defined-only --format=sysv "$library" |
        awk -F'|' 'NF >= 7 {
                name = $1; sub(/ +$/, "", name); section = $7; gsub(/ /, "", section)
                if (section ~ /^\.(data|bss|tdata|tbss)(\.|$)/ && section !~ /^\.data\.rel\.ro/ || section == "*COM*")
                    print name
            }' |
        grep -vE '^(DW\.ref\.|std::__ioinit|_ZStL8__ioinit|__asan|___asan|__odr_asan|__sancov|__ubsan|__llvm)' |
        sort -u)
    if [ -n "$found" ]; then
        echo "$(basename "$library") holds mutable variables:"
        echo "$found" | sed 's/^/    /'
        status=1
    fi
done
[ $status -eq 0 ] && echo "no mutable variables in: $(for l in "$@"; do basename "$l"; done | tr '\n' ' ')"
exit $status
