#!/usr/bin/env bash
# Configures and builds presets with every warning an error, one line each ("built native"); the
# build step of the ci preset (target conduvia_presets) and ./build.sh build run it.
#
#   build_presets.sh SOURCE_DIR LOG_DIR PRESET=BUILD_DIR...
#
# BUILD_DIR is the preset's binaryDir, named by whoever calls (the ci preset's cache variables), so
# that the folder kept for the toolchain check is the one the preset builds. A failing step prints
# its log and stops.
set -euo pipefail
source_dir=$1 logs=$2
shift 2
mkdir -p "$logs"
cd "$source_dir"

build_preset() {
    local preset=$1 dir=$2 stamp warnings
    # CMake keeps the compiler a folder was first configured with, whatever the toolchain file
    # says now: a folder configured before the toolchain file last changed starts afresh.
    stamp=$(sha256sum <"$source_dir/cmake/mingw-w64-x86_64.cmake")
    if grep -qs '^CMAKE_TOOLCHAIN_FILE' "$dir/CMakeCache.txt" &&
        [[ $(cat "$dir/.toolchain-stamp" 2>/dev/null) != "$stamp" ]]; then
        printf 'setup: %s was configured with another toolchain; configuring it afresh\n' "$preset"
        rm -rf "$dir"
    fi
    # Every warning fails the build here; a plain cmake --preset leaves CONDUVIA_WERROR off.
    if ! cmake --preset "$preset" -DCONDUVIA_WERROR=ON >"$logs/configure-$preset.log" 2>&1; then
        cat "$logs/configure-$preset.log" >&2
        printf 'build_presets.sh: failed: cmake --preset %s (log: %s)\n' "$preset" "$logs/configure-$preset.log" >&2
        exit 1
    fi
    printf '%s\n' "$stamp" >"$dir/.toolchain-stamp"
    if ! cmake --build --preset "$preset" >"$logs/build-$preset.log" 2>&1; then
        cat "$logs/build-$preset.log" >&2
        printf 'build_presets.sh: failed: cmake --build --preset %s (log: %s)\n' "$preset" "$logs/build-$preset.log" >&2
        exit 1
    fi
    warnings=$(grep -c 'warning:' "$logs/build-$preset.log" || true)
    if ((warnings > 0)); then
        grep -A3 'warning:' "$logs/build-$preset.log" | head -40
        printf 'built %s (%s compiler warnings, log: %s)\n' "$preset" "$warnings" "$logs/build-$preset.log"
    else
        printf 'built %s\n' "$preset"
    fi
}

for pair in "$@"; do
    build_preset "${pair%%=*}" "${pair#*=}"
done
