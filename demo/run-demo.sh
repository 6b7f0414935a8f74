#!/bin/sh
# Grab one raw frame from the simulated camera into BUILD-FOLDER/demo/.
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
rm -f "$frame"
echo "running rawsnap against the simulated camera in $dir"
(cd "$dir" && "$bin/zwcamsim" -- "$bin/rawsnap")
status=$?

if [ "$status" -eq 0 ] && [ -s "$frame" ]; then
    echo "frame written to $frame"
    exit 0
fi
echo "run-demo: rawsnap wrote no frame (exit status $status); see $dir" >&2
exit 1
