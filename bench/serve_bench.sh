#!/bin/sh
# Frame rate and CPU cost of zwview and zwrtsp at 1280 x 1024 against
# `zwcamsrc ! fakesink`, in one run under the simulated camera, which makes
# frames as fast as they are asked for (fps=0): each figure is what the
# program can sustain, and its CPU time per frame.
# Usage: sh bench/serve_bench.sh [BUILD] [SECONDS]
set -eu
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
bin=$build/bin
export GST_PLUGIN_PATH=$build/lib/gstreamer-1.0
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zw-serve-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
line() { awk -v n="$2" -v t="$3" -v c="$4" -v hz="$hz" -v what="$1" 'BEGIN {
    printf "%-34s %7.1f fps  %6.1f ms CPU a frame  %5.0f %% of a core\n",
           what, n / t, c / hz * 1000 / n, c / hz / t * 100 }'; }

# the baseline: the source alone
n=$((secs * 30))
start=$(date +%s.%N)
/usr/bin/time -f '%U %S' -o "$scratch/time" "$bin/zwcamsim" -- \
    gst-launch-1.0 -q zwcamsrc num-buffers=$n ! fakesink >/dev/null
end=$(date +%s.%N)
cpu=$(awk -v hz="$hz" '{ print ($1 + $2) * hz }' "$scratch/time")
line "zwcamsrc ! fakesink" "$n" "$(echo "$end - $start" | bc)" "$cpu"

# zwview with one browser-like client reading the live picture
"$bin/zwcamsim" -- "$bin/zwview" --listen 127.0.0.1:0 >"$scratch/view" 2>&1 &
pid=$!
sleep 1
url=$(awk 'NR == 1 { print $2 }' "$scratch/view")
c0=$(cpu_ticks $pid)
curl -s --max-time "$secs" -o "$scratch/stream" "${url}api/cam/0/stream.mjpg" || true
c1=$(cpu_ticks $pid)
kill -TERM $pid; wait $pid
line "zwview, one viewer (pattern, WB)" "$(grep -ac '^X-Frame-Number' "$scratch/stream")" "$secs" $((c1 - c0))

# zwrtsp with one client decoding
for codec in mjpeg h264; do
    gst-inspect-1.0 x264enc >/dev/null 2>&1 || [ $codec = mjpeg ] || continue
    "$bin/zwcamsim" -- "$bin/zwrtsp" --port 0 --codec $codec >"$scratch/rtsp" 2>&1 &
    pid=$!
    sleep 1
    url=$(awk 'NR == 1 { print $2 }' "$scratch/rtsp")
    c0=$(cpu_ticks $pid)
    start=$(date +%s.%N)
    timeout $((secs + 30)) gst-launch-1.0 -q rtspsrc location="$url" protocols=tcp ! decodebin ! \
        fakesink num-buffers=$n sync=false >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    c1=$(cpu_ticks $pid)
    kill -TERM $pid; wait $pid
    line "zwrtsp $codec, one client" "$n" "$(echo "$end - $start" | bc)" $((c1 - c0))
done
