#!/bin/sh
# gst-device-monitor-1.0 Video/Source under the simulated camera, on either
# interface: our provider lists cameras 0 and 1 (the monitor may list the
# V4L2 face's nodes a second time through other providers: only the lines of
# ours are looked at), each with its node, its interface, its colour filter
# in the caps and the zwcamsrc that opens it.
set -eu
: "${ZW_BUILD_DIR:?}"
command -v gst-device-monitor-1.0 >/dev/null || { echo "gst-device-monitor-1.0 missing" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zw-gst-monitor.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
GST_REGISTRY_1_0=$scratch/registry.bin GST_PLUGIN_PATH=$ZW_BUILD_DIR/lib/gstreamer-1.0
export GST_REGISTRY_1_0 GST_PLUGIN_PATH
unset GST_PLUGIN_PATH_1_0
fail() { echo "FAILED ($1): $2" >&2; cat "$scratch/out" >&2; exit 1; }

for run in "v4l1 layout=RG:gbrg" "v4l2 layout=RG:rggb"; do
    api=${run%% *} rest=${run#* } sim=${run#* }
    sim=${sim%%:*} filter=${rest#*:}
    timeout 60 "$ZW_BUILD_DIR/bin/zwcamsim" cameras=0,1 api=$api $sim -- gst-device-monitor-1.0 Video/Source >"$scratch/out" 2>&1 ||
        fail "$api" "the monitor failed"
    # our devices: the blocks with a zwcam.device line
    awk '/^Device found:/ { if (b ~ /zwcam.device/) print b; b = "" } { b = b $0 "\n" }
         END { if (b ~ /zwcam.device/) print b }' "$scratch/out" >"$scratch/ours"
    [ "$(grep -c 'zwcam.device = ' "$scratch/ours")" -eq 2 ] || fail "$api" "not two cameras"
    for n in 0 1; do
        grep -q "device.path = /dev/video$n\$" "$scratch/ours" || fail "$api" "no /dev/video$n"
    done
    [ "$(grep -c "device.api = $api\$" "$scratch/ours")" -eq 2 ] || fail "$api" "interface"
    [ "$(grep -c "format=$filter," "$scratch/ours")" -eq 2 ] || fail "$api" "not $filter caps"
    grep -q 'name  : ZW Simulated Camera' "$scratch/ours" || fail "$api" "the camera's name"
    grep -q 'gst-launch-1.0 zwcamsrc ! ' "$scratch/ours" || fail "$api" "no zwcamsrc for camera 0"
    grep -q 'gst-launch-1.0 zwcamsrc device=1 ! ' "$scratch/ours" ||
        fail "$api" "no zwcamsrc device=1"
done

# no camera, no device of ours
timeout 60 "$ZW_BUILD_DIR/bin/zwcamsim" cameras=none -- gst-device-monitor-1.0 Video/Source >"$scratch/out" 2>&1 || true
! grep -q 'zwcam.device' "$scratch/out" || fail none "a device without a camera"
echo ok
