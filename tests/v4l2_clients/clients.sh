#!/bin/sh
# Third-party V4L2 programs, unchanged, against the simulator's V4L2 face:
# each case runs one under the launcher and checks what it printed or wrote
# (the compliance summary, frame counts and sizes, files), not only its exit
# status. Usage: clients.sh CASE [simulator options...]
# A program that is not installed skips the case (exit 77).
set -eu
: "${ZW_BUILD_DIR:?}"
case_name=$1
shift
sim="$ZW_BUILD_DIR/bin/zwcamsim"
# a build for another processor starts the launcher through its emulator
emu=${ZWCAMSIM_EMULATOR:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zw-v4l2-client.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; [ -f "$scratch/out" ] && tail -n 30 "$scratch/out" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || { echo "$1 not installed: skipped"; exit 77; }; }
# every case leaves the program at most this long
run() { timeout 60 "$@" >"$scratch/out" 2>&1 || fail "$* exited with $?"; }

case $case_name in
compliance)
    need v4l2-compliance
    run "$sim" api=v4l2 "$@" -- v4l2-compliance -d /dev/video0 -s
    summary=$(grep '^Total for ' "$scratch/out") || fail "no compliance summary"
    echo "$summary"
    echo "$summary" | grep -Eq 'Succeeded: [0-9]+, Failed: 0, ' || fail "$summary"
    ;;
stream)
    need v4l2-ctl
    run "$sim" api=v4l2 "$@" -- v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=30 \
        --stream-to="$scratch/frames.raw"
    size=$(wc -c <"$scratch/frames.raw")
    [ "$size" -eq $((30 * 1280 * 1024)) ] || fail "30 frames of 1280 x 1024 bytes, got $size bytes"
    ;;
gstreamer)
    need gst-launch-1.0
    run "$sim" api=v4l2 "$@" -- gst-launch-1.0 -v v4l2src device=/dev/video0 num-buffers=30 \
        ! fakesink silent=false
    grep -q '^Got EOS from element' "$scratch/out" || fail "the pipeline did not end"
    buffers=$(grep -c 'fakesink0: last-message = chain' "$scratch/out" || true)
    [ "$buffers" -eq 30 ] || fail "30 buffers reached the sink, got $buffers"
    grep -q 'video/x-bayer, format=(string)gbrg, width=(int)1280, height=(int)1024' \
        "$scratch/out" || fail "no 1280 x 1024 Bayer caps"
    ;;
ffmpeg)
    need ffmpeg
    run "$sim" api=v4l2 "$@" -- ffmpeg -nostdin -hide_banner -f v4l2 -i /dev/video0 \
        -frames:v 10 "$scratch/frame%02d.pgm"
    count=$(ls "$scratch"/frame*.pgm | wc -l)
    [ "$count" -eq 10 ] || fail "10 pictures, got $count"
    for f in "$scratch"/frame*.pgm; do
        [ "$(head -c 17 "$f" | tr '\n' ' ')" = "P5 1280 1024 255 " ] ||
            fail "$f is no 1280 x 1024 greymap"
        [ "$(wc -c <"$f")" -eq $((1280 * 1024 + 17)) ] || fail "$f is not whole"
    done
    ;;
opencv)
    [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import cv2' 2>/dev/null ||
        { echo "python3-opencv not installed: skipped"; exit 77; }
    cat >"$scratch/read.py" <<'PY'
import cv2
cap = cv2.VideoCapture(0, cv2.CAP_V4L2)
shapes = set()
count = 0
for _ in range(10):
    ok, frame = cap.read()
    if ok:
        count += 1
        shapes.add(frame.shape)
print("opened", cap.isOpened(), "frames", count, "shapes", sorted(shapes))
PY
    run "$sim" api=v4l2 "$@" -- /usr/bin/python3 "$scratch/read.py"
    grep -q '^opened True frames 10 shapes \[(480, 640, 3)\]$' "$scratch/out" ||
        fail "10 colour frames of 640 x 480"
    ;;
v4l1compat)
    # A program that speaks V4L1 only: libv4l1 translates its requests for
    # the V4L2 face. Its frame must be the V4L1 face's, byte for byte. The
    # translator is preloaded before the simulator (a sanitizer's runtime
    # first).
    compat=$(ls /usr/lib/*/libv4l/v4l1compat.so 2>/dev/null | head -n 1)
    [ -n "$compat" ] || { echo "libv4l-0 not installed: skipped"; exit 77; }
    snap="$ZW_BUILD_DIR/bin/v4l1_snap"
    asan=$(ldd "$snap" | awk '/libasan\.so/ { print $3 }')
    run "$sim" "$@" -- "$snap" "$scratch/v4l1.raw"
    ZWCAMSIM="api=v4l2 $*" LD_PRELOAD="${asan:+$asan:}$compat:$ZW_BUILD_DIR/lib/libzwcamsim.so" \
        run "$snap" "$scratch/v4l2.raw"
    [ "$(wc -c < "$scratch/v4l1.raw")" -eq $((1280 * 1024)) ] || fail "no whole frame on V4L1"
    cmp "$scratch/v4l1.raw" "$scratch/v4l2.raw" || fail "the two faces gave different frames"
    ;;
rawsnap)
    # rawsnap through the camera API, which speaks each face's own interface:
    # the same picture. Only the sequence stamp (the frame's first 4 bytes,
    # after the 17 of the header) differs: the V4L1 driver's format probe
    # takes the V4L1 face's first frame, so rawsnap's frame there is one
    # later than on V4L2.
    rawsnap="$ZW_BUILD_DIR/bin/rawsnap"
    mkdir "$scratch/v4l1" "$scratch/v4l2"
    (cd "$scratch/v4l1" && run $emu "$sim" "$@" -- "$rawsnap")
    (cd "$scratch/v4l2" && run $emu "$sim" api=v4l2 "$@" -- "$rawsnap")
    a="$scratch/v4l1/rawdata0000.ppm" b="$scratch/v4l2/rawdata0000.ppm"
    [ "$(wc -c < "$a")" -eq $((17 + 1280 * 1024)) ] || fail "no whole frame on V4L1"
    [ "$(head -c 17 "$a")" = "$(head -c 17 "$b")" ] || fail "different headers"
    s1=$(od -An -tu4 -j17 -N4 "$a" | tr -d ' ') s2=$(od -An -tu4 -j17 -N4 "$b" | tr -d ' ')
    [ "$s1" -eq $((s2 + 1)) ] || fail "sequence stamps $s1 on V4L1 and $s2 on V4L2"
    tail -c +22 "$a" > "$scratch/a.pixels"
    tail -c +22 "$b" > "$scratch/b.pixels"
    cmp "$scratch/a.pixels" "$scratch/b.pixels" || fail "the two faces gave different pictures"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "$case_name: passed"
