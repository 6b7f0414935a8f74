#!/bin/sh
# Prints the packages of deps.txt that are not installed, one a line.
# Usage: sh .ci/deps-missing.sh [deps.txt]
list=${1:-$(dirname "$0")/../deps.txt}
grep -v '^[[:space:]]*\(#\|$\)' "$list" | while read -r pkg probe _; do
    case $probe in
        /*) [ -e "$probe" ] ;;
        *) command -v "$probe" >/dev/null 2>&1 ;;
    esac || echo "$pkg"
done
