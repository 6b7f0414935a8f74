#!/bin/sh
# Builds the Debian packages once with `make package` (ZW_PACKAGE_TARGET:
# package-arm64 for the arm64 ones), unpacks them into a scratch root with
# dpkg-deb -x, checks what each holds, depends on and is built for
# (ZW_DEB_ARCH), and builds the README's program against the unpacked
# development package (pkg-config with the root as sysroot), then runs it
# under the unpacked simulator (through ZWCAMSIM_EMULATOR when set).
set -eu
: "${ZW_SOURCE_DIR:?}" "${CC:=cc}" "${ZW_PACKAGE_TARGET:=package}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zw-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
run=${ZWCAMSIM_EMULATOR:-}

# a make of its own, not a part of the make that may be running this test
unset MAKEFLAGS MFLAGS MAKELEVEL
make -C "$ZW_SOURCE_DIR" "$ZW_PACKAGE_TARGET" PKG_BUILD="$scratch/pkg" ARM64_PKG_BUILD="$scratch/pkg" \
    JOBS=2 >"$scratch/make.log" 2>&1 ||
    { tail -n 40 "$scratch/make.log"; fail "make $ZW_PACKAGE_TARGET"; }

root=$scratch/root
for pkg in libzwcam1 libzwcam-dev zwcam-tools; do
    deb=$(ls "$scratch/pkg/${pkg}"_*.deb 2>/dev/null) || fail "no package $pkg"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||; /\/$/d' | sort >"$scratch/$pkg.list"
    dpkg-deb -f "$deb" Depends >"$scratch/$pkg.depends"
    arch=$(dpkg-deb -f "$deb" Architecture)
    [ -z "${ZW_DEB_ARCH:-}" ] || [ "$arch" = "$ZW_DEB_ARCH" ] ||
        fail "$pkg is for $arch, not $ZW_DEB_ARCH"
    dpkg-deb -x "$deb" "$root"
done
ma=$(sed -n 's|^usr/lib/\(.*\)/libzwcam\.so\.1$|\1|p' "$scratch/libzwcam1.list")
[ -n "$ma" ] || fail "libzwcam1 holds no usr/lib/<arch>/libzwcam.so.1"
lib=usr/lib/$ma

# each file in the package it belongs to, and only there
expect() {
    pkg=$1; shift
    for f in "$@"; do
        for other in libzwcam1 libzwcam-dev zwcam-tools; do
            if grep -qx "$f" "$scratch/$other.list"; then
                [ "$other" = "$pkg" ] || fail "$f is in $other, not in $pkg"
            elif [ "$other" = "$pkg" ]; then
                fail "$pkg lacks $f"
            fi
        done
    done
}
expect libzwcam1 "$lib/libzwcam.so.1" "$lib/libzwcam.so.1.0.0" "$lib/libzwpix.so.1" \
    "$lib/libzwpix.so.1.0.0"
expect libzwcam-dev usr/include/zwcam/kqux_def.h usr/include/zwcam/grab-ng.h \
    usr/include/zwcam/list.h usr/include/zwcam/raw2rgb.h "$lib/libzwcam.so" "$lib/libzwpix.so" \
    "$lib/pkgconfig/zwcam.pc" "$lib/pkgconfig/zwpix.pc" "$lib/cmake/zwcam/zwcamConfig.cmake" \
    "$lib/zwcam/zw-ioctl.o" "$lib/zwcam/normal_int.o" "$lib/zwcam/raw2rgb.o" \
    "$lib/zwcam/TJpegBufToRGB.o"
expect zwcam-tools usr/bin/rawsnap usr/bin/zwcamsim "$lib/zwcam/libzwcamsim.so" \
    usr/share/man/man1/rawsnap.1 usr/share/man/man1/zwcamsim.1 \
    $(for t in ${ZW_TOOLS:-}; do echo "usr/bin/$t usr/share/man/man1/$t.1"; done)
[ "$(grep -c '^usr/include/' "$scratch/libzwcam-dev.list")" -eq 4 ] ||
    fail "the development package holds other headers: $(grep '^usr/include/' "$scratch/libzwcam-dev.list")"
grep -q 'libzwcam1 (= 1\.' "$scratch/libzwcam-dev.depends" || fail "libzwcam-dev does not depend on libzwcam1"
grep -q 'libzwcam1 (= 1\.' "$scratch/zwcam-tools.depends" || fail "zwcam-tools does not depend on libzwcam1"
grep -q 'libjpeg62-turbo' "$scratch/libzwcam1.depends" || fail "libzwcam1 does not depend on libjpeg"
case " ${ZW_TOOLS:-} " in *" zwconvert "*)
    grep -q 'libpng16' "$scratch/zwcam-tools.depends" || fail "zwcam-tools does not depend on libpng"
esac
case " ${ZW_TOOLS:-} " in *" zwrtsp "*)
    grep -q 'gstreamer1.0-zwcam (= 1\.' "$scratch/zwcam-tools.depends" ||
        fail "zwcam-tools (with zwrtsp) does not depend on the GStreamer plugin"
esac
grep -q '^prefix=/usr$' "$root/$lib/pkgconfig/zwcam.pc" || fail "zwcam.pc is not for /usr"

# the README's program against the unpacked development package
sh "$(dirname "$0")/readme-blocks.sh" "$ZW_SOURCE_DIR/README.md" "$scratch/readme"
mkdir "$scratch/run"
flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig \
    pkg-config --cflags --libs zwcam zwpix) || fail "pkg-config in the unpacked root"
# shellcheck disable=SC2086 # the flags are words
"$CC" -std=c99 -Wall -Wextra -Werror "$scratch/readme/files/snap.c" -o "$scratch/run/snap" \
    $flags -Wl,-rpath,"$root/$lib" || fail "the README program does not build against the package"
(cd "$scratch/run" && $run "$root/usr/bin/zwcamsim" -- ./snap) >"$scratch/run.log" 2>&1 ||
    { cat "$scratch/run.log"; fail "the README program under the packaged simulator"; }
[ "$(wc -c <"$scratch/run/snap.ppm")" -eq $((17 + 1280 * 1024 * 3)) ] || fail "no full frame"
for pkg in libzwcam1 libzwcam-dev zwcam-tools; do
    echo "$pkg: $(wc -l <"$scratch/$pkg.list") files, $(wc -c <"$(ls "$scratch/pkg/${pkg}"_*.deb)") bytes"
done
echo "packages: contents, dependencies and the program built against them: passed"
