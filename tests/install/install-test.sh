#!/bin/sh
# Installs the build into a scratch prefix and checks what a user finds
# there: the layout, the SONAME links, only the public headers, each of them
# compiling on its own as C99 and as C++, and the simulator launcher finding
# its library from the install, and the installed programs running.
set -eu
: "${ZW_BUILD_DIR:?}" "${ZW_LIBDIR:=lib}" "${CC:=cc}" "${CXX:=c++}" "${CMAKE:=cmake}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zw-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }
# a build for another processor runs the kit's programs through its emulator
run=${ZWCAMSIM_EMULATOR:-}

"$CMAKE" --install "$ZW_BUILD_DIR" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "cmake --install"; }
libdir=$ZW_LIBDIR

for f in bin/rawsnap bin/zwcamsim \
         include/zwcam/kqux_def.h include/zwcam/grab-ng.h include/zwcam/list.h \
         include/zwcam/raw2rgb.h \
         "$libdir/pkgconfig/zwcam.pc" "$libdir/pkgconfig/zwpix.pc" \
         "$libdir/cmake/zwcam/zwcamConfig.cmake" "$libdir/cmake/zwcam/zwcamConfigVersion.cmake" \
         "$libdir/cmake/zwcam/zwcamTargets.cmake" \
         "$libdir/zwcam/zw-ioctl.o" "$libdir/zwcam/normal_int.o" "$libdir/zwcam/raw2rgb.o" \
         "$libdir/zwcam/TJpegBufToRGB.o" "$libdir/zwcam/libzwcamsim.so" \
         share/man/man1/rawsnap.1 share/man/man1/zwcamsim.1 \
         $(for t in ${ZW_TOOLS:-}; do echo "bin/$t share/man/man1/$t.1"; done); do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./zwcam/grab-ng.h ./zwcam/kqux_def.h ./zwcam/list.h ./zwcam/raw2rgb.h " ] ||
    fail "headers other than the public ones: $headers"

# lib<name>.so -> lib<name>.so.1 -> lib<name>.so.1.x.y, and the SONAME says .so.1
for lib in zwcam zwpix; do
    cd "$prefix/$libdir"
    [ "$(readlink lib$lib.so)" = "lib$lib.so.1" ] || fail "lib$lib.so link"
    real=$(readlink lib$lib.so.1)
    case $real in lib$lib.so.1.*.*) ;; *) fail "lib$lib.so.1 points to $real" ;; esac
    [ -f "$real" ] && [ ! -L "$real" ] || fail "$real is not a file"
    readelf -d "$real" | grep -q "(SONAME).*\[lib$lib.so.1\]" || fail "SONAME of $real"
done

for h in kqux_def.h grab-ng.h list.h raw2rgb.h; do
    printf '#include "%s"\n' "$h" >"$scratch/one.c"
    "$CC" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include/zwcam" \
        "$scratch/one.c" || fail "$h does not compile on its own as C99"
    "$CXX" -std=c++17 -pedantic -Wall -Wextra -Werror -fsyntax-only \
        -I"$prefix/include/zwcam" -x c++ "$scratch/one.c" ||
        fail "$h does not compile on its own as C++"
done

# the installed launcher finds the installed simulator library, not the build's
# (emulated, it hands the preload to the emulator's command line, which an
# emulator of echo shows)
mkdir "$scratch/run"
if [ -z "$run" ]; then
    (cd "$scratch/run" && env -u ZWCAMSIM_LIB "$prefix/bin/zwcamsim" -- sh -c 'echo "$LD_PRELOAD"')
else
    (cd "$scratch/run" && env -u ZWCAMSIM_LIB ZWCAMSIM_EMULATOR=echo $run "$prefix/bin/zwcamsim" -- sh) |
        tr ' ' '\n' | sed -n 's/^LD_PRELOAD=//p'
fi >"$scratch/preload" || fail "installed zwcamsim did not run"
preloaded=$(tr ':' '\n' <"$scratch/preload" | grep 'libzwcamsim\.so$' || true)
[ -n "$preloaded" ] &&
    [ "$(realpath "$preloaded")" = "$(realpath "$prefix/$libdir/zwcam/libzwcamsim.so")" ] ||
    fail "installed zwcamsim preloads '$(cat "$scratch/preload")'"
(cd "$scratch/run" && $run "$prefix/bin/zwcamsim" -- "$prefix/bin/rawsnap" >/dev/null) ||
    fail "installed rawsnap under installed zwcamsim"
[ "$(wc -c <"$scratch/run/rawdata0000.ppm")" -eq $((1280 * 1024 + 17)) ] ||
    fail "installed rawsnap wrote no full frame"
# the installed tools run from the install, with the installed libraries
case " ${ZW_TOOLS:-} " in *" zwctl "*)
    (cd "$scratch/run" && $run "$prefix/bin/zwcamsim" -- "$prefix/bin/zwctl" list) >"$scratch/list" ||
        fail "installed zwctl list under installed zwcamsim"
    grep -q '^0 .*/dev/video0 .*1280x1024' "$scratch/list" || fail "zwctl list said: $(cat "$scratch/list")"
esac
case " ${ZW_TOOLS:-} " in *" zwconvert "*)
    $run "$prefix/bin/zwconvert" "$scratch/run/rawdata0000.ppm" "$scratch/run/frame.png" ||
        fail "installed zwconvert"
    [ "$(head -c 4 "$scratch/run/frame.png" | tail -c 3)" = PNG ] || fail "zwconvert wrote no PNG"
esac
# the serving tools load the installed libraries (and theirs) and answer
for t in zwview zwrtsp; do
    case " ${ZW_TOOLS:-} " in *" $t "*)
        "$prefix/bin/$t" --help >/dev/null || fail "installed $t --help"
    esac
done

# the Python package, where the build made it: importable with the prefix's
# folder on the path, finding the installed libraries relative to itself (not
# emulated: python3 is a program of this machine)
pydir=$prefix/lib/python3/dist-packages
if [ -d "$pydir/zwcam" ] && [ -z "$run" ]; then
    (cd "$scratch/run" && env -u ZWCAM_LIBDIR PYTHONPATH="$pydir" "$prefix/bin/zwcamsim" -- \
        /usr/bin/python3 -c '
import os, sys, zwcam
from zwcam import _native
lib = os.path.realpath(_native._load("zwcam")._name)
assert lib.startswith(os.path.realpath(sys.argv[1])), lib
with zwcam.Camera(0) as cam:
    cam.window = (0, 0, 64, 32)
    cam.start(buffers=2)
    with cam.grab(timeout=5) as frame:
        rgb = zwcam.demosaic(frame.array, "gb")
    cam.stop()
assert rgb.shape == (32, 64, 3)
' "$prefix") || fail "installed Python package"
fi
echo "install layout, links, headers, launcher, tools and Python package: passed"
