#!/bin/sh
# Runs the GStreamer pipelines of the README (each block after a line
# <!-- gst-pipeline -->) as printed, line by line in a scratch folder that
# stands for the checkout (build is this build), without a display, with a
# registry of their own, and checks what each leaves: the shown frames, five
# PNG pictures, a Matroska file.
set -eu
: "${ZW_BUILD_DIR:?}" "${ZW_SOURCE_DIR:?}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zw-gst-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$scratch/run" "$scratch/checkout"
awk -v out="$scratch/run" '
    /^<!-- gst-pipeline -->$/ { target = out "/" sprintf("%02d", ++n) ".sh"; next }
    /^```/ {
        if (inblock) { inblock = 0; target = ""; next }
        if (target != "") { inblock = 1; printf "" > target; next }
    }
    inblock { print >> target }
' "$ZW_SOURCE_DIR/README.md"
[ "$(ls "$scratch/run" | wc -l)" -eq 3 ] || fail "README has not three GStreamer pipelines"

work=$scratch/checkout
ln -s "$ZW_BUILD_DIR" "$work/build"
GST_REGISTRY_1_0=$scratch/registry.bin
export GST_REGISTRY_1_0
unset DISPLAY WAYLAND_DISPLAY GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0
# DirectFB's sink (gstreamer1.0-plugins-bad) crashes when autovideosink tries
# it on a machine without a display; ranked out, autovideosink falls back to
# a sink that shows nothing, as everywhere else without a display
GST_PLUGIN_FEATURE_RANK=dfbvideosink:NONE
export GST_PLUGIN_FEATURE_RANK
for block in "$scratch"/run/*.sh; do
    (cd "$work" && sh -ex "$block") >"$block.log" 2>&1 ||
        { cat "$block.log"; fail "README pipeline $(basename "$block") failed"; }
    grep -q '^Got EOS from element' "$block.log" ||
        { cat "$block.log"; fail "README pipeline $(basename "$block") did not end"; }
done

png_magic=$(printf '\211PNG' | od -An -tx1)
for i in 00 01 02 03 04; do
    [ "$(head -c 4 "$work/frame$i.png" | od -An -tx1)" = "$png_magic" ] || fail "frame$i.png"
done
[ ! -e "$work/frame05.png" ] || fail "more than five PNG frames"
[ "$(head -c 4 "$work/capture.mkv" | od -An -tx1)" = " 1a 45 df a3" ] || fail "capture.mkv"
# 50 frames of Motion-JPEG at 640 x 480 come to far more than a few kilobytes
[ "$(wc -c <"$work/capture.mkv")" -gt 500000 ] || fail "capture.mkv holds too little"
echo "README GStreamer pipelines: passed"
