#!/bin/sh
# Runs the README's first program as the README prints it: the files it
# shows (<!-- file: NAME --> before a block) are written, and each block
# marked <!-- run --> is run line by line in a scratch folder that stands for
# the checkout (build is this build) with HOME in the scratch folder. `make`
# lines are what built this build already, so they are left out. Each run
# block must end with snap.ppm written. Also: the package list the README
# quotes is the one in deps.txt.
set -eu
: "${ZW_BUILD_DIR:?}" "${ZW_SOURCE_DIR:?}"
readme=$ZW_SOURCE_DIR/README.md
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zw-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$scratch/home"
sh "$(dirname "$0")/readme-blocks.sh" "$readme" "$scratch"
[ -f "$scratch/files/snap.c" ] || fail "README shows no snap.c"
[ -f "$scratch/files/snap-cmake/CMakeLists.txt" ] || fail "README shows no snap-cmake/CMakeLists.txt"
[ "$(ls "$scratch/run" | wc -l)" -ge 3 ] || fail "README has fewer than three run blocks"

listed=$(tr -s ' \n' '\n\n' <"$scratch/deps" | sed '/^$/d' | sort | tr '\n' ' ')
wanted=$(grep -v '^[[:space:]]*\(#\|$\)' "$ZW_SOURCE_DIR/deps.txt" | awk '{print $1}' | sort | tr '\n' ' ')
[ "$listed" = "$wanted" ] || fail "README lists '$listed' but deps.txt has '$wanted'"

work=$scratch/checkout
mkdir -p "$work/snap-cmake"
ln -s "$ZW_BUILD_DIR" "$work/build"
cp "$scratch/files/snap.c" "$work/snap.c"
cp "$scratch/files/snap-cmake/CMakeLists.txt" "$work/snap-cmake/CMakeLists.txt"
for block in "$scratch"/run/*.sh; do
    rm -f "$work/snap.ppm"
    (cd "$work" && HOME=$scratch/home && export HOME &&
        grep -v '^make ' "$block" >"$block.run" && sh -ex "$block.run") >"$block.log" 2>&1 ||
        { cat "$block.log"; fail "README block $(basename "$block") failed"; }
    grep -q '^snap.ppm written$' "$block.log" || { cat "$block.log"; fail "no frame from $(basename "$block")"; }
    # P6 1280 x 1024: 17 header bytes and three bytes a pixel
    [ "$(wc -c <"$work/snap.ppm")" -eq $((17 + 1280 * 1024 * 3)) ] ||
        fail "snap.ppm of $(basename "$block") is not a full colour frame"
    [ "$(head -c 2 "$work/snap.ppm")" = P6 ] || fail "snap.ppm is not a colour picture"
done
# the install blocks ran the installed launcher, which preloads the installed library
grep -q 'zwcam/bin/zwcamsim' "$scratch"/run/02.sh.log || fail "second block did not use the install"
echo "README program, build-tree, pkg-config and CMake blocks: passed"
