#!/bin/sh
# Checks a shipped library's binary interface: it exports exactly the names of
# the list (no more, no fewer), carries a SONAME, and needs no C++ runtime.
# usage: check-abi.sh LIBRARY EXPECTED-SYMBOLS-FILE
set -u
lib=$1
expected=$2
status=0

actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(_init|_fini|__bss_start|_edata|_end)$|^__odr_asan\.|^_*asan_|^__ubsan_' | sort)
diff_out=$(printf '%s\n' "$actual" | diff -u "$expected" - )
if [ -n "$diff_out" ]; then
    echo "exported names of $lib differ from $expected:"
    printf '%s\n' "$diff_out"
    status=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for dep in $needed; do
    case $dep in
        libstdc++*|libgcc_s*)
            echo "$lib needs the C++ runtime: $dep"
            status=1 ;;
    esac
done
readelf -d "$lib" | grep -q '(SONAME)' || { echo "$lib has no SONAME"; status=1; }

[ $status -eq 0 ] && echo "$lib: $(printf '%s\n' "$actual" | wc -l) names as listed; needs: $(echo $needed)"
exit $status
