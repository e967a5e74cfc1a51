#!/usr/bin/env bash
# Builds the module again from a copy of the sources in another folder and compares the bytes
# with the build in build/: conduvia.dll and conduvia-host.exe with their PDBs (preset windows)
# and conduvia.so (preset native), as built and as installed (stripped). Run by ./build.sh test after the presets are built; prints
# one line, or what differs and exits 1. The gate test entry (cmake/gates) names the first builds'
# folders, the scratch folder and the logs; by default they are the presets' folders under build/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build
LOGS=${LOGS:-$BUILD/logs}
WORK=${CONDUVIA_REPRODUCE_DIR:-$BUILD/reproduce}
declare -A FIRST=([windows]=${CONDUVIA_WINDOWS_DIR:-$BUILD/windows} [native]=${CONDUVIA_NATIVE_DIR:-$BUILD/native})
# Without history in the copy, both builds take the commit's time from here.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct)}

fail() {
    printf 'reproducible: %s\n' "$*" >&2
    exit 1
}

# The files git knows of, as they are in the working tree.
rm -rf "$WORK"
mkdir -p "$WORK/src" "$WORK/split"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$WORK/src"

# A PE image as conduvia_install_stripped installs it (cmake/release.cmake): stripped, its checksum
# written, its debug information in <name>.debug beside it; an ELF file with its debug link to
# symbols/<name>.debug. $4: the python that writes PE checksums, empty for an ELF file.
stripped() {
    local binary=$1 out=$2 name
    name=$(basename "$binary")
    local split=(cmake -DOBJCOPY="$3" -DEPOCH="$SOURCE_DATE_EPOCH" -DBINARY="$binary" -DSYMBOLS="$out/symbols")
    mkdir -p "$out/symbols"
    if [[ -n $4 ]]; then
        split+=(-DPYTHON="$4" -DCHECKSUM="$ROOT/cmake/pe_checksum.py")
        "${split[@]}" -DDEBUG="$out/symbols/$name.debug" -P "$ROOT/cmake/split_debug.cmake"
    fi
    "${split[@]}" -DSTRIPPED="$out/$name" -P "$ROOT/cmake/split_debug.cmake"
}

compared=()
for preset in windows native; do
    log=$LOGS/reproduce-$preset.log
    files=(conduvia.so)
    [[ $preset == windows ]] && files=(conduvia.dll conduvia-host.exe)
    targets=("${files[@]%.*}")
    if ! (cd "$WORK/src" && cmake --preset "$preset" -DCONDUVIA_WERROR=ON -DCONDUVIA_BUILD_TESTS=OFF &&
        cmake --build --preset "$preset" --target "${targets[@]}") >"$log" 2>&1; then
        cat "$log" >&2
        fail "the second build of $preset failed (log: $log)"
    fi
    objcopy=$(sed -n 's/^CONDUVIA_OBJCOPY:FILEPATH=//p' "${FIRST[$preset]}/CMakeCache.txt")
    python=
    [[ $preset == windows ]] && python=$(sed -n 's/^CONDUVIA_PYTHON3:FILEPATH=//p' "${FIRST[$preset]}/CMakeCache.txt")
    for file in "${files[@]}"; do
        first=${FIRST[$preset]}/$file second=$WORK/src/build/$preset/$file
        built=("$file")
        [[ $preset == windows ]] && built+=("${file%.*}.pdb")
        for part in "${built[@]}"; do
            cmp "${FIRST[$preset]}/$part" "$WORK/src/build/$preset/$part" >/dev/null ||
                fail "$preset/$part differs between ${FIRST[$preset]} and $WORK/src/build/$preset: $(cmp "${FIRST[$preset]}/$part" "$WORK/src/build/$preset/$part" | head -1)"
        done
        stripped "$first" "$WORK/split/$preset-1" "$objcopy" "$python" >>"$log" 2>&1
        stripped "$second" "$WORK/split/$preset-2" "$objcopy" "$python" >>"$log" 2>&1
        for part in "$file" "symbols/$file.debug"; do
            cmp "$WORK/split/$preset-1/$part" "$WORK/split/$preset-2/$part" >/dev/null ||
                fail "the installed $part of $preset differs between the two builds"
        done
        compared+=("$file, $(stat -c %s "$first") bytes built, $(stat -c %s "$WORK/split/$preset-1/$file") installed")
    done
done
joined=$(printf '%s; ' "${compared[@]}")
printf 'reproducible: identical from a second build in %s: %s\n' "${WORK#"$ROOT"/}/src" "${joined%; }"
