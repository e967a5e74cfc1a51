#!/usr/bin/env bash
# One entry point that works on a new Debian machine: it installs what is missing, creates the
# wine prefix, configures and builds the three presets, then does the job asked for.
#
#   ./build.sh demo      play one plug-in's session with conduvia-host, under wine, then natively
#   ./build.sh test      run every suite: native, native with sanitizers, Windows under wine,
#                        the race test under ThreadSanitizer and a bounded fuzz run; build and
#                        test the example plug-in against the installed package; check the
#                        format, clang-tidy on source/, the instructions per operation against
#                        their record, a byte-identical second build, the package
#   ./build.sh build     only install, configure and build
#   ./build.sh package   the Windows package and its symbols archive, with checksums, in build/;
#                        signed when CONDUVIA_SIGN_CERT and CONDUVIA_SIGN_KEY name a PEM pair
#   ./build.sh bench     benchmarks: the module's operations beside the bare host calls, as ratios,
#                        from the shipped conduvia.so (the verdict) and conduvia.dll under wine;
#                        the instructions per operation under callgrind
#   ./build.sh bench-layouts   the main rows with the benchmark program's code at six offsets,
#                        then with the module's own at five
#   ./build.sh instructions [--write]   check (or write) the recorded instructions per operation
#   ./build.sh fuzz      run the fuzz driver for FUZZ_SECONDS (default 600); finds go to build/fuzz
#   ./build.sh soak      ten million mixed steps against 512 channels: memory and objects stay flat;
#                        3,000 load cycles of each kind, natively and under wine
#   ./build.sh docs      the README's picture: docs/session.png, the built-in session's report
#
# Logs of every step are in build/logs; a failing step prints its log.
set -euo pipefail

# The signing files may be named relative to where the command was started; CPack runs elsewhere.
for var in CONDUVIA_SIGN_CERT CONDUVIA_SIGN_KEY CONDUVIA_SIGN_PASSWORD_FILE CONDUVIA_SIGN_CA; do
    if [[ -n ${!var:-} && ${!var} != /* ]]; then
        export "$var=$PWD/${!var}"
    fi
done

cd "$(dirname "${BASH_SOURCE[0]}")"
ROOT=$PWD
BUILD=$ROOT/build
LOGS=$BUILD/logs
PRESETS=(native native-asan windows)
# Built and run by the test command only: the race tests under ThreadSanitizer and
# the fuzz driver's bounded run (clang).
CHECK_PRESETS=(native-tsan fuzz)
JOBS=$(nproc)

# A fresh prefix stays quiet and headless, and never offers to download add-ons; the automatic
# debugger stays off, so that a crash ends a program with a failing status instead of 0.
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d'
export WINEARCH=win64
export WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix}

# PE time stamps and the package's file times are the commit's time, so the same commit builds
# the same bytes.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && epoch=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH=$epoch
fi

# googletest provides the sources in /usr/src/googletest that every preset builds GoogleTest from.
PACKAGES=(
    cmake ninja-build g++ clang lld llvm googletest libgtest-dev nlohmann-json3-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 zip unzip
    clang-format clang-tidy osslsigncode openssl strip-nondeterminism libcli11-dev python3-jsonschema
    chromium pev valgrind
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
    # CMake keeps the compiler a folder was first configured with, whatever the toolchain file
    # says now: a folder configured before the toolchain file last changed starts afresh.
    local dir=$BUILD/$preset stamp
    stamp=$(sha256sum <"$ROOT/cmake/mingw-w64-x86_64.cmake")
    if grep -qs '^CMAKE_TOOLCHAIN_FILE' "$dir/CMakeCache.txt" &&
        [[ $(cat "$dir/.toolchain-stamp" 2>/dev/null) != "$stamp" ]]; then
        say "setup: $preset was configured with another toolchain; configuring it afresh"
        rm -rf "$dir"
    fi
    # Every warning fails the build here; a plain cmake --preset leaves CONDUVIA_WERROR off.
    quietly "$LOGS/configure-$preset.log" cmake --preset "$preset" -DCONDUVIA_WERROR=ON
    printf '%s\n' "$stamp" >"$dir/.toolchain-stamp"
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

# What failed in a ctest log, in a few lines: the failing entries, the GoogleTest cases and each
# assertion with the lines that explain it (at most 6 a failure, 80 in all).
failure_summary() {
    local log=$1
    sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | head -30
    # Under wine ctest's --verbose puts the entry's number before each line ("4: ").
    sed -E 's/^[0-9]+: //' "$log" | grep -E '^\[  FAILED  \] [^ ]+ \(' | sort -u | head -30
    # A failure block is shown once, though --output-on-failure may repeat the output.
    sed -E 's/^[0-9]+: //' "$log" | awk '
        function flush() { if (block != "" && !(block in seen)) { seen[block] = 1; printf "%s", block } block = "" }
        /:[0-9]+: Failure$/ { flush(); left = 6 }
        left > 0 { if ($0 == "" || $0 ~ /^\[ /) { left = 0; flush(); next } block = block "    " $0 "\n"; left-- }
        END { flush() }' | head -80
}

# Runs one preset's ctest suite and prints its closing line; on failure what failed and where
# the whole log is.
run_suite() {
    local preset=$1
    local log=$LOGS/test-$preset.log status=0 verbose=() cases=""
    # Under wine one ctest entry runs a whole GoogleTest program: keep its output to count its cases.
    [[ $preset == windows ]] && verbose=(--verbose)
    ctest --preset "$preset" -j"$JOBS" --output-on-failure "${verbose[@]}" >"$log" 2>&1 || status=$?
    local summary
    summary=$(grep -E '[0-9]+% tests passed' "$log" | tail -1 || true)
    if ((status != 0)); then
        failure_summary "$log"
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

# The failure sweep's ctest entries each append "scenario points survived runs allocation-points" to
# sweep/results.txt.
sweep_summary() {
    local results=$BUILD/$1/sweep/results.txt
    [[ -s $results ]] || return 0
    awk -F'\t' -v preset="$1" '!seen[$1]++ {n++} {points += $2; survived += $3; runs += $4; allocations += $5}
        END {printf "%s: failure sweep: %d failure points (%d of them the module'"'"'s allocations) in %d scenarios swept (%d runs), %d survived\n",
             preset, points, allocations, n, runs, survived}' "$results"
}

# The example plug-in as an outside project would build it: against an install of one build
# (find_package), natively and cross-built for Windows with its test under wine; and natively with
# Conduvia as its subproject (add_subdirectory). Prints one line; the logs only on failure.
run_example() {
    local mode=$1 dir=$BUILD/example-$1 prefix=$BUILD/kit-$1 args=()
    rm -rf "$dir"
    case $mode in
        native | windows)
            rm -rf "$prefix"
            quietly "$LOGS/example-install-$mode.log" cmake --install "$BUILD/$mode" --prefix "$prefix"
            args=(-DConduvia_DIR="$prefix/lib/cmake/Conduvia")
            [[ $mode == windows ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Conduvia/mingw-w64-x86_64.cmake")
            ;;
        subproject) args=(-DCONDUVIA_SOURCE_DIR="$ROOT") ;;
    esac
    local log=$LOGS/example-$mode.log
    if ! { cmake -S examples/level-follower -B "$dir" -G Ninja "${args[@]}" &&
        cmake --build "$dir" -j"$JOBS" &&
        ctest --test-dir "$dir" --output-on-failure --verbose; } >"$log" 2>&1; then
        cat "$log"
        say "example ($mode): FAILED (log: $log)"
        return 1
    fi
    say "example ($mode): $(grep -E '^[0-9]+: (passed|FAILED):' "$log" | tail -1 | sed 's/^[0-9]*: //')"
}

# A kit test of an outside project that crashes on purpose (tests/plantedcrash/outside), built
# against the Windows install that run_example made: its ctest run must fail, as a plug-in
# developer's crashing test must under wine. Prints one line.
run_planted_crash() {
    local dir=$BUILD/planted-crash prefix=$BUILD/kit-windows log=$LOGS/planted-crash.log
    rm -rf "$dir"
    quietly "$LOGS/planted-crash-build.log" sh -c 'cmake -S "$1" -B "$2" -G Ninja -DConduvia_DIR="$3/lib/cmake/Conduvia" \
        -DCMAKE_TOOLCHAIN_FILE="$3/lib/cmake/Conduvia/mingw-w64-x86_64.cmake" && cmake --build "$2"' \
        sh tests/plantedcrash/outside "$dir" "$prefix"
    if ctest --test-dir "$dir" --output-on-failure >"$log" 2>&1; then
        cat "$log"
        say "planted crash (kit test): FAILED: ctest passed a test that crashed (log: $log)"
        return 1
    fi
    if ! grep -q 'planted crash: writing through a null pointer' "$log"; then
        cat "$log"
        say "planted crash (kit test): FAILED: the test failed before its crash (log: $log)"
        return 1
    fi
    say "planted crash (kit test): ctest fails the crashing test, as it must"
}

# Every tracked C++ file must be as clang-format (.clang-format) leaves it.
check_format() {
    local files
    mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp')
    if ! clang-format --dry-run -Werror "${files[@]}" >"$LOGS/format.log" 2>&1; then
        grep -oE '^[^: ]+\.(cpp|cc|h|hpp):' "$LOGS/format.log" | sort -u | sed 's/:$//; s/^/  /' >&2
        die "these files differ from .clang-format: run clang-format -i on them (log: $LOGS/format.log)"
    fi
    say "format: ${#files[@]} C++ files as .clang-format has them"
}

# clang-tidy (.clang-tidy: bugprone and performance checks) on the module's sources, with the
# native build's compile commands less the one g++-only flag that clang rejects.
check_tidy() {
    local files database=$BUILD/tidy
    mkdir -p "$database"
    sed 's/ -fno-gnu-unique//g' "$BUILD/native/compile_commands.json" >"$database/compile_commands.json"
    mapfile -t files < <(git ls-files -- 'source/*.cpp')
    if ! printf '%s\0' "${files[@]}" | xargs -0 -P "$JOBS" -n 2 clang-tidy -p "$database" --quiet \
        >"$LOGS/tidy.log" 2>&1; then
        grep -E -A3 '(warning|error):' "$LOGS/tidy.log" | head -60 >&2
        die "clang-tidy reports findings in source/ (log: $LOGS/tidy.log)"
    fi
    say "clang-tidy: ${#files[@]} files of source/ without findings"
}

command_test() {
    mkdir -p "$LOGS"
    install_missing_packages
    check_format
    setup_and_build
    local preset passed=0 failed=0
    for preset in "${CHECK_PRESETS[@]}" bench; do build_preset "$preset"; done
    rm -f "$BUILD"/*/sweep/results.txt
    check_tidy
    # Build just made build/windows/conduvia.dll: its file tests must not skip; neither may the
    # header compiles, whose compilers setup installed, nor the report's browser test.
    export CONDUVIA_REQUIRE_DLL=1 CONDUVIA_REQUIRE_TOOLCHAINS=1 CONDUVIA_REQUIRE_BROWSER=1
    for preset in "${PRESETS[@]}" "${CHECK_PRESETS[@]}"; do
        if run_suite "$preset"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done
    local mode
    for mode in native windows subproject; do
        if run_example "$mode"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done
    if run_planted_crash; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    if check_instructions; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    wineserver -w || true
    say "suites: $passed passed, $failed failed"
    ((failed == 0)) || return 1
    cmake/package/reproduce.sh
    cmake/package/check.sh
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
    say "==== native: build/native/conduvia-host run build/native/conduvia.so --report build/session.html"
    build/native/conduvia-host run build/native/conduvia.so --report build/session.html
    say ""
    say "the session's report: build/session.html"
}

# The built-in session's report, checked in headless Chromium like the browser test does, and its
# top (header and timeline) as the README's picture.
command_docs() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset native
    mkdir -p "$BUILD/docs" docs
    quietly "$LOGS/docs.log" cmake -DHOST="$BUILD/native/conduvia-host" -DMODULE="$BUILD/native/conduvia.so" \
        -DOUT_DIR="$BUILD/docs" -DSCREENSHOT="$ROOT/docs/session.png" -DREQUIRE_BROWSER=ON \
        -P tests/report/browser_check.cmake
    cp "$BUILD/docs/session-report.html" "$BUILD/session.html"
    say "wrote docs/session.png from build/session.html"
}

# CPack (package preset windows) stages every install component, signs the binaries when asked
# (cmake/package/prepare.cmake), and packs the package and the symbols archive, each with its
# SHA-256 file. Zip entries keep local time: packing in UTC keeps the archive independent of it.
command_package() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset windows
    if [[ -n ${CONDUVIA_SIGN_CERT:-} || -n ${CONDUVIA_SIGN_KEY:-} ]]; then
        say "signing: conduvia.dll and conduvia-host.exe with ${CONDUVIA_SIGN_CERT:-(no certificate)}"
    else
        say "signing: skipped (set CONDUVIA_SIGN_CERT and CONDUVIA_SIGN_KEY to sign)"
    fi
    local name
    name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$BUILD/windows/CPackConfig.cmake")
    # A run that fails (a signature, say) must not leave the previous run's archives looking current.
    rm -f "$BUILD/$name.zip" "$BUILD/$name.zip.sha256" "$BUILD/$name-symbols.zip" "$BUILD/$name-symbols.zip.sha256"
    TZ=UTC quietly "$LOGS/package.log" cpack --preset windows
    grep -o 'signed and verified .*' "$LOGS/package.log" | sed 's/^/signing: /' || true
    say "packaged build/$name.zip and build/$name-symbols.zip, each with a .sha256 file"
}

# The module's instructions per operation under callgrind (the bench preset's build), checked
# against bench/instructions.txt: a move beyond the tolerance fails, with the figures printed.
check_instructions() {
    local log=$LOGS/instructions.log
    if ! "$BUILD/bench/conduvia_bench" --instructions --check "$ROOT/bench/instructions.txt" >"$log" 2>&1; then
        cat "$log"
        say "instructions: FAILED (log: $log)"
        return 1
    fi
    say "instructions: $(tail -1 "$log")"
}

# ./build.sh instructions prints the table and checks it; with --write records the figures.
command_instructions() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset bench
    if [[ ${1:-} == --write ]]; then
        "$BUILD/bench/conduvia_bench" --instructions --write "$ROOT/bench/instructions.txt"
    else
        "$BUILD/bench/conduvia_bench" --instructions --check "$ROOT/bench/instructions.txt"
    fi
}

# The ratio table of the shipped conduvia.so decides (its first pass; it fails when a ratio
# misses its goal); then the instruction table, and the main rows of conduvia.dll under wine as
# an indication. Extra arguments go to the native run (--filter update, --main).
command_bench() {
    mkdir -p "$LOGS"
    install_missing_packages
    ensure_wine_prefix
    build_preset bench
    build_preset windows
    local status=0
    say "==== native: build/bench/conduvia_bench over build/bench/conduvia.so (Release)"
    "$BUILD/bench/conduvia_bench" "$@" 2>&1 | tee "$LOGS/bench.log" || status=$?
    say ""
    say "==== instructions per operation, under callgrind"
    "$BUILD/bench/conduvia_bench" --instructions --check "$ROOT/bench/instructions.txt" 2>&1 |
        tee "$LOGS/bench-instructions.log" || true
    say ""
    say "==== Windows, under wine: build/windows/conduvia_bench.exe over conduvia.dll, the main rows"
    (cd "$BUILD/windows" && wine ./conduvia_bench.exe --main) 2>&1 | tee "$LOGS/bench-wine.log" || true
    wineserver -w || true
    return "$status"
}

# One layout of bench-layouts, in build/bench-layouts/NAME: target built with the cache variable
# set to offset, the other file (kept) copied from build/bench, so that only the rebuilt one moved;
# says how far the function named by symbol moved in it, and runs the main rows into the layout's log.
bench_layout() {
    local name=$1 variable=$2 offset=$3 target=$4 kept=$5 symbol=$6 what=$7
    local dir=$BUILD/bench-layouts/$name built=$target at
    [[ $target == conduvia ]] && built=conduvia.so
    quietly "$LOGS/configure-bench-layout-$name.log" \
        cmake --preset bench -B "$dir" -DCONDUVIA_WERROR=ON "-D$variable=$offset"
    quietly "$LOGS/build-bench-layout-$name.log" cmake --build "$dir" --target "$target"
    cp "$BUILD/bench/$kept" "$dir/$kept"
    at='index($0, symbol) && !found { found = 1; print "0x" $1 }'
    say "layout $name: $what $(($(nm -C "$dir/$built" | awk -v symbol="$symbol" "$at") - $(nm -C "$BUILD/bench/$built" |
        awk -v symbol="$symbol" "$at"))) bytes from where build/bench has it; the main rows"
    "$dir/conduvia_bench" --main >"$LOGS/bench-layout-$name.log" 2>&1 || true
}

# The main rows again with code linked at other offsets: first the benchmark program's (its loops,
# hostsim, the kit) over the one module file, then the module's own under the one program. A row
# whose ratio moves with the offset is decided by where the linker put code as much as by what the
# module does.
command_bench_layouts() {
    mkdir -p "$LOGS"
    install_missing_packages
    build_preset bench
    local offsets=(0 64 128 256 512 1024) offset layouts=() logs=()
    for offset in "${offsets[@]}"; do
        bench_layout "$offset" CONDUVIA_BENCH_CODE_OFFSET "$offset" conduvia_bench conduvia.so \
            " hostsim::ChangeHub::registerDependent(" "hostsim's code" # linked after the program's objects
        layouts+=("+$offset") logs+=("$LOGS/bench-layout-$offset.log")
    done
    for offset in "${offsets[@]:1}"; do
        bench_layout "module-$offset" CONDUVIA_MODULE_CODE_OFFSET "$offset" conduvia conduvia_bench \
            " Korvane::Conduvia::Channel::update(Korvane::FUnknown*, int)" "the module's update"
        layouts+=("module +$offset") logs+=("$LOGS/bench-layout-module-$offset.log")
    done
    say ""
    say "first-pass ratios of the main rows, with this many bytes of code ahead of the program's own (+N)"
    say "or of the module's own (module +N):"
    grep -h '^start:' "${logs[0]}"
    grep -h '^end:' "${logs[-1]}"
    local IFS=,
    awk -v layouts="${layouts[*]}" '
        FNR == 1 { file++ }
        /^\| / && $2 !~ /operation/ {
            if (split($0, cell, "|") != 11) next # the nine columns of the time table, not the series
            name = cell[2]; gsub(/^ +| +$/, "", name)
            if (!(name in seen)) { seen[name] = 1; order[++rows] = name; goal[name] = cell[8] }
            ratio[name, file] = cell[6]
        }
        END {
            n = split(layouts, at, ",")
            printf "| operation | goal |"; for (i = 1; i <= n; i++) printf " %s |", at[i]; print ""
            printf "|---|---:|"; for (i = 1; i <= n; i++) printf "---:|"; print ""
            for (r = 1; r <= rows; r++) {
                name = order[r]; printf "| %s |%s|", name, goal[name]
                for (i = 1; i <= n; i++) printf "%s|", ratio[name, i]
                print ""
            }
        }' "${logs[@]}" | tee "$LOGS/bench-layouts.log"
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

# The full soak run and the long load cycles, natively and under wine; ./build.sh test plays
# bounded ones (ctest entries soak.bounded and load_cycles.bounded).
command_soak() {
    mkdir -p "$LOGS"
    install_missing_packages
    ensure_wine_prefix
    build_preset native
    build_preset windows
    "$BUILD/native/conduvia_soak" --steps 10000000 --every 1000000
    say "load cycles, native:"
    "$BUILD/native/conduvia_load_cycles" --cycles 3000 --bare 20000
    say "load cycles, under wine:"
    (cd "$BUILD/windows" && wine ./conduvia_load_cycles.exe --cycles 3000)
    wineserver -w || true
}

usage() {
    sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

case "${1:-}" in
    demo) command_demo ;;
    test) command_test ;;
    build) setup_and_build ;;
    package) command_package ;;
    bench) command_bench "${@:2}" ;;
    bench-layouts) command_bench_layouts ;;
    instructions) command_instructions "${@:2}" ;;
    fuzz) command_fuzz ;;
    soak) command_soak ;;
    docs) command_docs ;;
    help | -h | --help) usage 0 ;;
    *) usage 2 >&2 ;;
esac
