#!/bin/sh
# Grab one raw frame from the simulated camera into a scratch folder.
build=${1:-build}
echo "rawsnap is not built yet; the demonstration grabber will land with the capture calls."
exit 1
