#!/bin/sh
# Cuts the README into what it shows: OUT/files/NAME for each block after
# <!-- file: NAME -->, OUT/run/NN.sh for each block after <!-- run -->, and
# OUT/deps for the block after <!-- deps.txt -->.
# Usage: sh readme-blocks.sh README.md OUT
set -eu
mkdir -p "$2/files" "$2/run"
awk -v out="$2" '
    /^<!-- file: .* -->$/ {
        target = out "/files/" $3
        dir = target; sub(/\/[^\/]*$/, "", dir); system("mkdir -p \"" dir "\"")
        next
    }
    /^<!-- run -->$/      { target = out "/run/" sprintf("%02d", ++runs) ".sh"; next }
    /^<!-- deps.txt -->$/ { target = out "/deps"; next }
    /^```/ {
        if (inblock) { inblock = 0; target = ""; next }
        if (target != "") { inblock = 1; printf "" > target; next }
    }
    inblock { print >> target }
' "$1"
