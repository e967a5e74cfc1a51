#!/usr/bin/env bash
# One entry point that works on a new Debian machine: it installs what is missing, creates the
# wine prefix, configures and builds the three presets, then does the job asked for.
#
#   ./build.sh demo      play one plug-in's session with conduvia-host, under wine, then natively
#   ./build.sh test      run every suite: native, native with sanitizers, Windows under wine,
#                        the race test under ThreadSanitizer and a bounded fuzz run
#   ./build.sh build     only install, configure and build
#   ./build.sh package   zip the Windows build (conduvia.dll, conduvia-host.exe, headers) into build/
#   ./build.sh bench     benchmarks: the module's operations beside the bare host calls, as ratios
#   ./build.sh fuzz      run the fuzz driver for FUZZ_SECONDS (default 600); finds go to build/fuzz
#   ./build.sh soak      ten million mixed steps against 512 channels: memory and objects stay flat
#
# Logs of every step are in build/logs; a failing step prints its log.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
ROOT=$PWD
BUILD=$ROOT/build
LOGS=$BUILD/logs
PRESETS=(native native-asan windows)
# Built and run by the test command only: the reference-count race test under ThreadSanitizer and
# the fuzz driver's bounded run (clang).
CHECK_PRESETS=(native-tsan fuzz)
JOBS=$(nproc)

# A fresh prefix stays quiet and headless, and never offers to download add-ons.
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
export WINEARCH=win64
export WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix}

# googletest provides the sources in /usr/src/googletest that every preset builds GoogleTest from.
PACKAGES=(
    cmake ninja-build g++ clang googletest libgtest-dev libbenchmark-dev nlohmann-json3-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 zip
)

say() { printf '%s\n' "$*"; }
die() {
    printf 'build.sh: %s\n' "$*" >&2
    exit 1
}

# Runs a command with its output going to a log; shows the log only if the command fails.
quietly() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        die "failed: $* (log: $log)"
    fi
}

install_missing_packages() {
    local missing=() package
    for package in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    say "setup: installing ${missing[*]}"
    # Another install running on the machine holds the package lock: wait for it rather than fail.
    local lock=(-o DPkg::Lock::Timeout=900)
    quietly "$LOGS/apt-update.log" "${sudo[@]}" apt-get "${lock[@]}" update -qq
    quietly "$LOGS/apt-install.log" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get "${lock[@]}" install -y -qq "${missing[@]}"
}

ensure_wine_prefix() {
    [[ -f $WINEPREFIX/system.reg ]] && return 0
    say "setup: creating the wine prefix $WINEPREFIX (first use only)"
    # wineboot reports the new prefix and a missing 32-bit part on stderr; both are harmless.
    quietly "$LOGS/wineboot.log" wineboot -i
    quietly "$LOGS/wineserver.log" wineserver -w
}

build_preset() {
    local preset=$1
    quietly "$LOGS/configure-$preset.log" cmake --preset "$preset"
    quietly "$LOGS/build-$preset.log" cmake --build --preset "$preset"
    local warnings
    warnings=$(grep -c 'warning:' "$LOGS/build-$preset.log" || true)
    if ((warnings > 0)); then
        grep -A3 'warning:' "$LOGS/build-$preset.log" | head -40
        say "built $preset ($warnings compiler warnings, log: $LOGS/build-$preset.log)"
    else
        say "built $preset"
    fi
}

setup_and_build() {
    mkdir -p "$LOGS"
    install_missing_packages
    ensure_wine_prefix
    local preset
    for preset in "${PRESETS[@]}"; do build_preset "$preset"; done
}

# Runs one preset's ctest suite and prints its closing line; the log only on failure.
run_suite() {
    local preset=$1
    local log=$LOGS/test-$preset.log status=0 verbose=() cases=""
    # Under wine one ctest entry runs a whole GoogleTest program: keep its output to count its cases.
    [[ $preset == windows ]] && verbose=(--verbose)
    ctest --preset "$preset" -j"$JOBS" --output-on-failure "${verbose[@]}" >"$log" 2>&1 || status=$?
    local summary
    summary=$(grep -E '[0-9]+% tests passed' "$log" | tail -1 || true)
    if ((status != 0)); then
        cat "$log"
        say "$preset: FAILED: ${summary:-no ctest summary} (log: $log)"
        sweep_summary "$preset"
        return 1
    fi
    if ((${#verbose[@]})); then
        cases=$(grep -oE '\[  PASSED  \] [0-9]+ test' "$log" | awk '{n += $4} END {print n + 0}')
        cases=" ($cases GoogleTest cases passed)"
    fi
    say "$preset: $summary$cases"
    sweep_summary "$preset"
}

# The failure sweep's ctest entries each append "scenario points survived runs" to sweep/results.txt.
sweep_summary() {
    local results=$BUILD/$1/sweep/results.txt
    [[ -s $results ]] || return 0
    awk -F'\t' -v preset="$1" '!seen[$1]++ {n++} {points += $2; survived += $3; runs += $4}
        END {printf "%s: failure sweep: %d failure points in %d scenarios swept (%d runs), %d survived\n",
             preset, points, n, runs, survived}' "$results"
}

command_test() {
    setup_and_build
    local preset passed=0 failed=0
    for preset in "${CHECK_PRESETS[@]}"; do build_preset "$preset"; done
    rm -f "$BUILD"/*/sweep/results.txt
    # Build just made build/windows/conduvia.dll: its file tests must not skip.
    export CONDUVIA_REQUIRE_DLL=1
    for preset in "${PRESETS[@]}" "${CHECK_PRESETS[@]}"; do
        if run_suite "$preset"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done
    wineserver -w || true
    say "suites: $passed passed, $failed failed"
    ((failed == 0))
}

# conduvia-host plays the built-in session against the real DLL under wine, then against the
# native module. On a terminal its meter lines redraw in place.
command_demo() {
    setup_and_build
    say ""
    say "==== Windows, under wine: build/windows/conduvia-host.exe run conduvia.dll"
    (cd "$BUILD/windows" && wine ./conduvia-host.exe run conduvia.dll)
    wineserver -w || true
    say ""
    say "==== native: build/native/conduvia-host run build/native/conduvia.so"
    build/native/conduvia-host run build/native/conduvia.so
}

# The zip holds the install components "runtime" and "headers" of the Windows build and a README.
command_package() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset windows
    local version name stage component
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/windows/CMakeCache.txt")
    name=conduvia-$version-windows-x64
    stage=$BUILD/package
    rm -rf "$stage" "$BUILD/$name.zip"
    for component in runtime headers; do
        quietly "$LOGS/package-$component.log" \
            cmake --install "$BUILD/windows" --component "$component" --prefix "$stage/$name"
    done
    cp tools/package/README.txt "$stage/$name/"
    (cd "$stage" && quietly "$LOGS/package-zip.log" zip -r "$BUILD/$name.zip" "$name")
    say "packaged build/$name.zip"
}

# Prints Google Benchmark's runs and then the ratio table; fails when a ratio misses its goal.
# Extra arguments go to the benchmark program (--benchmark_filter=update, ...).
command_bench() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset bench
    "$BUILD/bench/conduvia_bench" "$@" 2>&1 | tee "$LOGS/bench.log"
}

# Fuzzes from the seed corpus and the regressions; what it learns stays in build/fuzz/corpus. A
# find is written to build/fuzz/artifacts: fix it, then keep the input in fuzz/regressions.
command_fuzz() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset fuzz
    mkdir -p "$BUILD/fuzz/corpus" "$BUILD/fuzz/artifacts"
    say "fuzzing for ${FUZZ_SECONDS:-600} s (log: $LOGS/fuzz.log)"
    if ! "$BUILD/fuzz/conduvia_fuzz" "$BUILD/fuzz/corpus" fuzz/corpus fuzz/regressions -max_len=2048 \
        -max_total_time="${FUZZ_SECONDS:-600}" -artifact_prefix="$BUILD/fuzz/artifacts/" -print_final_stats=1 \
        >"$LOGS/fuzz.log" 2>&1; then
        tail -60 "$LOGS/fuzz.log"
        die "the fuzz driver found a failing input (build/fuzz/artifacts)"
    fi
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$LOGS/fuzz.log" || true
}

# The full soak run; ./build.sh test plays a bounded one (ctest entry soak.bounded).
command_soak() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset native
    "$BUILD/native/conduvia_soak" --steps 10000000 --every 1000000
}

usage() {
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

case "${1:-}" in
    demo) command_demo ;;
    test) command_test ;;
    build) setup_and_build ;;
    package) command_package ;;
    bench) command_bench "${@:2}" ;;
    fuzz) command_fuzz ;;
    soak) command_soak ;;
    help | -h | --help) usage 0 ;;
    *) usage 2 >&2 ;;
esac
