#!/bin/sh
# Grab one raw frame from the simulated camera into BUILD-FOLDER/demo/ and
# turn it into a colour PNG preview beside it.
# Usage: sh demo/run-demo.sh [BUILD-FOLDER]   (make demo passes its build folder)
build=${1:-build}

bin=$(cd "$build/bin" 2>/dev/null && pwd) || {
    echo "run-demo: no programs in $build/bin; build first (make build)" >&2
    exit 1
}
for prog in rawsnap zwcamsim; do
    if [ ! -x "$bin/$prog" ]; then
        echo "run-demo: $bin/$prog is missing; build first (make build)" >&2
        exit 1
    fi
done

dir=$(cd "$build" && mkdir -p demo && cd demo && pwd) || exit 1
frame="$dir/rawdata0000.ppm"
preview="$dir/preview.png"
rm -f "$frame" "$preview"
# a build for another processor runs its programs through the qemu-user
# command line in ZWCAMSIM_EMULATOR, which the launcher honours as well
run=${ZWCAMSIM_EMULATOR:-}
echo "running rawsnap against the simulated camera in $dir"
(cd "$dir" && $run "$bin/zwcamsim" -- "$bin/rawsnap")
status=$?

if [ "$status" -ne 0 ] || [ ! -s "$frame" ]; then
    echo "run-demo: rawsnap wrote no frame (exit status $status); see $dir" >&2
    exit 1
fi
echo "frame written to $frame"

if [ ! -x "$bin/zwconvert" ]; then
    echo "run-demo: no $bin/zwconvert in this build, so no colour preview" >&2
    exit 0
fi
$run "$bin/zwconvert" "$frame" "$preview" || {
    echo "run-demo: zwconvert made no preview of $frame" >&2
    exit 1
}
echo "colour preview written to $preview"
