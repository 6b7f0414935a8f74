#!/bin/sh
# Builds the Debian packages once with `make package` (ZW_PACKAGE_TARGET:
# package-arm64 for the arm64 ones), unpacks them into a scratch root with
# dpkg-deb -x, checks what each holds, depends on, is built for (ZW_DEB_ARCH)
# and filed under, its copyright file and changelog, the udev rule and the
# simulator's manual page, and builds the README's program against the
# unpacked development package (pkg-config with the root as sysroot), then
# runs it under the unpacked simulator (through ZWCAMSIM_EMULATOR when set).
# ZW_MORE_PACKAGES: the packages this build makes beside the three always
# made (gstreamer1.0-zwcam, python3-zwcam).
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
packages="libzwcam1 libzwcam-dev zwcam-tools $(echo ${ZW_MORE_PACKAGES:-})"
for pkg in $packages; do
    deb=$(ls "$scratch/pkg/${pkg}"_*.deb 2>/dev/null) || fail "no package $pkg"
    dpkg-deb -c "$deb" >"$scratch/$pkg.contents"
    awk '{ print $6 }' "$scratch/$pkg.contents" | sed 's|^\./||; /\/$/d' | sort >"$scratch/$pkg.list"
    dpkg-deb -f "$deb" Depends >"$scratch/$pkg.depends"
    dpkg-deb -f "$deb" Section >"$scratch/$pkg.section"
    dpkg-deb -f "$deb" Version >"$scratch/$pkg.version"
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
        for other in $packages; do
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
    usr/lib/udev/rules.d/70-zwcam.rules usr/share/doc/zwcam-tools/zwcamsim.md \
    $(for t in ${ZW_TOOLS:-}; do echo "usr/bin/$t usr/share/man/man1/$t.1"; done)
case " $packages " in *" python3-zwcam "*)
    expect python3-zwcam usr/share/doc/python3-zwcam/README.md
esac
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

# the section of each package, as Debian files packages of its kind
for entry in libzwcam1:libs libzwcam-dev:libdevel zwcam-tools:video gstreamer1.0-zwcam:libs \
             python3-zwcam:python; do
    pkg=${entry%%:*}
    [ -f "$scratch/$pkg.section" ] || continue
    [ "$(cat "$scratch/$pkg.section")" = "${entry#*:}" ] ||
        fail "$pkg is in section '$(cat "$scratch/$pkg.section")', not ${entry#*:}"
done
case " $packages " in *" python3-zwcam "*)
    for dep in python3 python3-numpy 'libzwcam1 (= 1\.'; do
        tr ',' '\n' <"$scratch/python3-zwcam.depends" | grep -q "^ *$dep" ||
            fail "python3-zwcam does not depend on $dep: $(cat "$scratch/python3-zwcam.depends")"
    done
esac

# each package's copyright file (machine-readable format, every file under a
# licence paragraph with its text) and changelog (gzip -9n: no name, no time
# stamp), whose newest entry is the package's version
for pkg in $packages; do
    doc=usr/share/doc/$pkg
    expect "$pkg" "$doc/copyright" "$doc/changelog.gz"
    c=$root/$doc/copyright
    [ "$(head -n 1 "$c")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$doc/copyright: not the machine-readable format"
    grep -q '^Files: \*$' "$c" && grep -q '^Copyright: [^ ]' "$c" && grep -q '^License: [^ ]' "$c" &&
        sed -n '/^License: /{n;p;q}' "$c" | grep -q '^ [^ ]' || fail "$doc/copyright: no Files, Copyright and License with its text"
    grep -E "^-rw-r--r-- root/root .* \./$doc/(copyright|changelog\.gz)$" "$scratch/$pkg.contents" |
        wc -l | grep -qx 2 || fail "$doc: copyright and changelog.gz not 0644 root/root"
    z=$root/$doc/changelog.gz
    gzip -t "$z" || fail "$doc/changelog.gz is not gzip"
    [ "$(od -An -tx1 -j3 -N5 "$z" | tr -d ' ')" = 0000000000 ] ||
        fail "$doc/changelog.gz keeps a name or time stamp (gzip -9n)"
    gzip -dc "$z" >"$scratch/changelog"
    if command -v dpkg-parsechangelog >/dev/null 2>&1; then
        v=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version) || fail "$doc/changelog.gz does not parse"
    else
        v=$(sed -n '1s/^zwcam (\([^)]*\)) .*/\1/p' "$scratch/changelog")
    fi
    [ "$v" = "$(cat "$scratch/$pkg.version")" ] ||
        fail "$doc/changelog.gz: newest entry $v, package $(cat "$scratch/$pkg.version")"
done

# The udev rule: 0644 root/root; udev's own check where it has one (udevadm
# verify, udev 254 on), else the form of each rule line as udev's rule files
# have it (comma-separated KEY[{attribute}] OPERATOR "value", comparisons and
# assignments with their operators), which says nothing of what udev does
# with it; then that it gives the nodes of the simulated camera's vendor id to
# `video` and the seat, and that the line offered for other vendor ids has
# that form once uncommented.
rule=usr/lib/udev/rules.d/70-zwcam.rules
grep -qE "^-rw-r--r-- root/root .* \./$rule$" "$scratch/zwcam-tools.contents" || fail "$rule is not 0644 root/root"
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$root/$rule" || fail "udevadm verify $rule"
fi
rule_form() {
    awk '
        /^[ \t]*(#|$)/ { next }
        {
            line = $0; n = 0; cmp = 0; set = 0
            while (line != "") {
                if (!match(line, /^[A-Z_]+(\{[A-Za-z0-9_]+\})?(==|!=|\+=|-=|:=|=)"[^"]*"/)) {
                    print "line " NR ": cannot read \"" line "\""; bad = 1; next
                }
                word = substr(line, 1, RLENGTH); line = substr(line, RLENGTH + 1)
                key = word; sub(/[{!=+:-].*/, "", key)
                op = word; sub(/^[A-Z_]+(\{[A-Za-z0-9_]+\})?/, "", op); op = substr(op, 1, index(op, "\"") - 1)
                compares = op == "==" || op == "!="
                if (compares) cmp++; else set++
                if (key !~ /^(ACTION|DEVPATH|KERNELS?|SUBSYSTEMS?|DRIVERS?|ATTRS?|ENV|TAGS?|NAME|SYMLINK|OWNER|GROUP|MODE|RUN|IMPORT|OPTIONS|GOTO|LABEL|TEST|PROGRAM|RESULT|CONST|SYSCTL)$/) {
                    print "line " NR ": unknown key " key; bad = 1
                }
                if (key ~ /^(ACTION|DEVPATH|KERNELS|SUBSYSTEMS?|DRIVERS?|ATTRS|TAGS|TEST|PROGRAM|RESULT|CONST)$/ && !compares) {
                    print "line " NR ": " key " only compares"; bad = 1
                }
                if (key ~ /^(OWNER|GROUP|MODE|RUN|IMPORT|OPTIONS|GOTO|LABEL)$/ && compares) {
                    print "line " NR ": " key " only assigns"; bad = 1
                }
                if (line == "") break
                if (!sub(/^, */, "", line)) { print "line " NR ": no comma before \"" line "\""; bad = 1; next }
            }
            if (!cmp || !set) { print "line " NR ": a rule needs a comparison and an assignment"; bad = 1 }
            rules++
        }
        END { if (!rules) { print "no rule"; bad = 1 } exit bad }' "$1"
}
rule_form "$root/$rule" || fail "$rule"
grep -v '^[ \t]*#' "$root/$rule" | grep -v '^[ \t]*$' >"$scratch/rule"
if [ -z "$run" ]; then
    vendor=$("$root/usr/bin/zwcamsim" -- cat /sys/dev/char/81:0/device/../idVendor 2>/dev/null) ||
        fail "the unpacked simulator tells no vendor id"
    grep -q "ATTRS{idVendor}==\"$vendor\"" "$scratch/rule" ||
        fail "$rule: no rule for the vendor id $vendor the simulator reports"
fi
for want in 'SUBSYSTEM=="video4linux"' 'GROUP="video"' 'TAG+="uaccess"'; do
    grep -qF "$want" "$scratch/rule" || fail "$rule: the rule lacks $want"
done
grep -i -A3 'another vendor' "$root/$rule" | sed -n 's/^# \(SUBSYSTEM==.*\)/\1/p' | sed 's/xxxx/1d6b/' \
    >"$scratch/rule.template"
[ -s "$scratch/rule.template" ] && rule_form "$scratch/rule.template" ||
    fail "$rule: no line to copy for other vendor ids, or one of another form"

# zwcamsim(1) names every option the simulator takes and points to documents
# the packages ship
man=$root/usr/share/man/man1/zwcamsim.1
case $(gzip -t "$man" 2>/dev/null && echo gz) in gz) gzip -dc "$man" >"$scratch/zwcamsim.1" ;; *) cp "$man" "$scratch/zwcamsim.1" ;; esac
keys=$(cat "$ZW_SOURCE_DIR/sim/model/sim-config.cpp" "$ZW_SOURCE_DIR/sim/model/sim-hostile.cpp" |
    grep -o '{"[a-z_]*", *[a-z_]*}' | sed 's/{"\([a-z_]*\)".*/\1/')
[ "$(echo "$keys" | wc -l)" -gt 30 ] || fail "the simulator's option tables were not found in its sources"
for key in $keys; do
    grep -q "$key=" "$scratch/zwcamsim.1" || fail "zwcamsim(1) does not document $key="
done
grep -q 'README' "$scratch/zwcamsim.1" && fail "zwcamsim(1) points to a README"
for f in $(sed 's/\\-/-/g' "$scratch/zwcamsim.1" | grep -o '/usr/share/doc/[A-Za-z0-9./_-]*' | sort -u); do
    [ -f "$root$f" ] || fail "zwcamsim(1) names $f, which no package holds"
done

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
for pkg in $packages; do
    echo "$pkg: $(wc -l <"$scratch/$pkg.list") files, $(wc -c <"$(ls "$scratch/pkg/${pkg}"_*.deb)") bytes"
done
echo "packages: contents, dependencies, sections, documents, the udev rule and the program built against them: passed"
