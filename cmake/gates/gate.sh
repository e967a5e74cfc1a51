#!/usr/bin/env bash
# One gate of the verdict, run as a test entry of the gates build (preset ci, cmake/gates):
#
#   gate.sh format | tidy | suite PRESET | example native|windows|subproject | planted-crash
#         | consumers | instructions | summary GATE...
#
# Every folder it reads or writes comes from the environment that cmake/gates/CMakeLists.txt gives
# the entry (the presets' build folders, the wine prefix, the logs, a scratch folder); nothing is
# looked up by a path in the source tree. A gate whose prerequisite is missing says so and fails:
# none of them skips. Each prints its verdict line (and on failure what failed) and keeps a copy
# in CONDUVIA_VERDICT_DIR, from which `gate.sh summary` prints the whole verdict in order.
set -euo pipefail

: "${CONDUVIA_SOURCE_DIR:?}" "${CONDUVIA_LOG_DIR:?}" "${CONDUVIA_GATE_DIR:?}" "${CONDUVIA_VERDICT_DIR:?}"
ROOT=$CONDUVIA_SOURCE_DIR
LOGS=$CONDUVIA_LOG_DIR
WORK=$CONDUVIA_GATE_DIR
VERDICT=$CONDUVIA_VERDICT_DIR
JOBS=$(nproc)
export LOGS
mkdir -p "$LOGS" "$WORK" "$VERDICT"
cd "$ROOT"

# The wine prefix the ci preset names, quiet and headless, without the automatic debugger.
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d' WINEARCH=win64
[[ -n ${CONDUVIA_WINE_PREFIX:-} ]] && export WINEPREFIX=$CONDUVIA_WINE_PREFIX

say() { printf '%s\n' "$*"; }
fail() {
    say "$*"
    exit 1
}

# A file of a build folder that the gate named by its verdict line's start needs: when it is not
# there, the gate fails naming the preset that makes it.
need_build() {
    local gate=$1 dir=$2 preset=$3 file=$4
    [[ -n $dir && -e $dir/$file ]] ||
        fail "$gate: FAILED: ${dir:-(no folder named)}/$file is missing: build the $preset preset (the build step of the ci preset does)"
}

# Every tracked C++ file must be as clang-format (.clang-format) leaves it.
gate_format() {
    local files
    mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp')
    if ! clang-format --dry-run -Werror "${files[@]}" >"$LOGS/format.log" 2>&1; then
        grep -oE '^[^: ]+\.(cpp|cc|h|hpp):' "$LOGS/format.log" | sort -u | sed 's/:$//; s/^/  /'
        fail "format: these files differ from .clang-format: run clang-format -i on them (log: $LOGS/format.log)"
    fi
    say "format: ${#files[@]} C++ files as .clang-format has them"
}

# clang-tidy (.clang-tidy: bugprone and performance checks) on the module's sources, with the
# native build's compile commands less the one g++-only flag that clang rejects.
gate_tidy() {
    need_build clang-tidy "${CONDUVIA_NATIVE_DIR:-}" native compile_commands.json
    local files database=$WORK/tidy
    mkdir -p "$database"
    sed 's/ -fno-gnu-unique//g' "$CONDUVIA_NATIVE_DIR/compile_commands.json" >"$database/compile_commands.json"
    mapfile -t files < <(git ls-files -- 'source/*.cpp')
    if ! printf '%s\0' "${files[@]}" | xargs -0 -P "$JOBS" -n 2 clang-tidy -p "$database" --quiet \
        >"$LOGS/tidy.log" 2>&1; then
        grep -E -A3 '(warning|error):' "$LOGS/tidy.log" | head -60
        fail "clang-tidy: reports findings in source/ (log: $LOGS/tidy.log)"
    fi
    say "clang-tidy: ${#files[@]} files of source/ without findings"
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

# The failure sweep's ctest entries each append "scenario points survived runs allocation-points" to
# sweep/results.txt.
sweep_summary() {
    local preset=$1 results=$2/sweep/results.txt
    [[ -s $results ]] || return 0
    awk -F'\t' -v preset="$preset" '!seen[$1]++ {n++} {points += $2; survived += $3; runs += $4; allocations += $5}
        END {printf "%s: failure sweep: %d failure points (%d of them the module'"'"'s allocations) in %d scenarios swept (%d runs), %d survived\n",
             preset, points, allocations, n, runs, survived}' "$results"
}

# One preset's ctest suite through its test preset (whose environment it takes: the sanitizers'
# options, the wine prefix), with every test that could skip made mandatory; a skipped entry fails
# the gate. Prints the closing line and the sweep's line; on failure what failed and the log.
gate_suite() {
    local preset=$1 dir=$2
    need_build "$preset" "$dir" "$preset" CTestTestfile.cmake
    local log=$LOGS/test-$preset.log status=0 verbose=() cases="" summary
    # Under wine one ctest entry runs a whole GoogleTest program: keep its output to count its cases.
    [[ $preset == windows ]] && verbose=(--verbose)
    rm -f "$dir/sweep/results.txt"
    CONDUVIA_REQUIRE_DLL=1 CONDUVIA_REQUIRE_TOOLCHAINS=1 CONDUVIA_REQUIRE_BROWSER=1 \
        ctest --preset "$preset" -j"$JOBS" --output-on-failure "${verbose[@]}" >"$log" 2>&1 || status=$?
    summary=$(grep -E '[0-9]+% tests passed' "$log" | tail -1 || true)
    if ((status == 0)) && grep -q 'The following tests did not run:' "$log"; then
        sed -n '/The following tests did not run:/,/^$/p' "$log"
        status=1 summary="$summary; entries skipped"
    fi
    if ((status != 0)); then
        failure_summary "$log"
        say "$preset: FAILED: ${summary:-no ctest summary} (log: $log)"
        sweep_summary "$preset" "$dir"
        return 1
    fi
    if ((${#verbose[@]})); then
        cases=$(grep -oE '\[  PASSED  \] [0-9]+ test' "$log" | awk '{n += $4} END {print n + 0}')
        cases=" ($cases GoogleTest cases passed)"
    fi
    say "$preset: $summary$cases"
    sweep_summary "$preset" "$dir"
}

# The example plug-in as an outside project would build it: against an install of one build
# (find_package), natively and cross-built for Windows with its test under wine; and natively with
# Conduvia as its subproject (add_subdirectory). Prints one line; the log only on failure.
gate_example() {
    local mode=$1 dir=$WORK/example-$1 prefix=$WORK/kit-$1 args=() build
    rm -rf "$dir"
    case $mode in
        native | windows)
            [[ $mode == native ]] && build=${CONDUVIA_NATIVE_DIR:-} || build=${CONDUVIA_WINDOWS_DIR:-}
            need_build "example ($mode)" "$build" "$mode" cmake_install.cmake
            rm -rf "$prefix"
            if ! cmake --install "$build" --prefix "$prefix" >"$LOGS/example-install-$mode.log" 2>&1; then
                cat "$LOGS/example-install-$mode.log"
                fail "example ($mode): FAILED: the install of $build (log: $LOGS/example-install-$mode.log)"
            fi
            args=(-DConduvia_DIR="$prefix/lib/cmake/Conduvia")
            [[ $mode == windows ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Conduvia/mingw-w64-x86_64.cmake")
            ;;
        subproject) args=(-DCONDUVIA_SOURCE_DIR="$ROOT") ;;
        *) fail "example: no mode $mode" ;;
    esac
    local log=$LOGS/example-$mode.log
    if ! { cmake -S examples/level-follower -B "$dir" -G Ninja "${args[@]}" &&
        cmake --build "$dir" -j"$JOBS" &&
        ctest --test-dir "$dir" --output-on-failure --verbose; } >"$log" 2>&1; then
        cat "$log"
        fail "example ($mode): FAILED (log: $log)"
    fi
    say "example ($mode): $(grep -E '^[0-9]+: (passed|FAILED):' "$log" | tail -1 | sed 's/^[0-9]*: //')"
}

# A kit test of an outside project that crashes on purpose (tests/plantedcrash/outside), built
# against an install of the Windows build: its ctest run must fail, as a plug-in developer's
# crashing test must under wine. Prints one line.
gate_planted_crash() {
    local dir=$WORK/planted-crash prefix=$WORK/kit-planted-crash log=$LOGS/planted-crash.log
    need_build "planted crash (kit test)" "${CONDUVIA_WINDOWS_DIR:-}" windows cmake_install.cmake
    rm -rf "$dir" "$prefix"
    if ! { cmake --install "$CONDUVIA_WINDOWS_DIR" --prefix "$prefix" &&
        cmake -S tests/plantedcrash/outside -B "$dir" -G Ninja -DConduvia_DIR="$prefix/lib/cmake/Conduvia" \
            -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Conduvia/mingw-w64-x86_64.cmake" && cmake --build "$dir"; } \
        >"$LOGS/planted-crash-build.log" 2>&1; then
        cat "$LOGS/planted-crash-build.log"
        fail "planted crash (kit test): FAILED: its build (log: $LOGS/planted-crash-build.log)"
    fi
    if ctest --test-dir "$dir" --output-on-failure >"$log" 2>&1; then
        cat "$log"
        fail "planted crash (kit test): FAILED: ctest passed a test that crashed (log: $log)"
    fi
    if ! grep -q 'planted crash: writing through a null pointer' "$log"; then
        cat "$log"
        fail "planted crash (kit test): FAILED: the test failed before its crash (log: $log)"
    fi
    say "planted crash (kit test): ctest fails the crashing test, as it must"
}

# Outside projects that use Conduvia as plug-in developers do (tests/consumers). Conduvia as a
# subproject offers the package's targets and its consumer's install holds nothing of Conduvia's.
# Against an install of the Windows build: the install holds no empty file (the package's
# placeholders), the mingw-w64 g++ with the prebuilt kit and a kit test in a project that never
# enables testing stop at configure with the line that fixes them, and a developer's own toolchain
# file that restricts package search finds the package by Conduvia_DIR, builds the example and
# runs its test. Prints one line; on failure what failed and its log.
gate_consumers() {
    need_build consumers "${CONDUVIA_WINDOWS_DIR:-}" windows cmake_install.cmake
    local work=$WORK/consumers prefix=$WORK/consumers/prefix empty files
    rm -rf "$work"
    mkdir -p "$work"
    consumer_log() { printf '%s/consumers-%s.log' "$LOGS" "$1"; }
    # consumer_stops NAME TEXT CMAKE-ARGS...: the configure fails and says TEXT.
    consumer_stops() {
        local name=$1 text=$2 log
        log=$(consumer_log "$1")
        shift 2
        if cmake -G Ninja -B "$work/$name" "$@" >"$log" 2>&1; then
            fail "consumers: FAILED: $name configured; it must stop (log: $log)"
        fi
        tr -s ' \n' ' ' <"$log" | grep -qF -- "$text" || { cat "$log"; fail "consumers: FAILED: $name stops without saying '$text' (log: $log)"; }
    }
    # consumer_runs NAME COMMAND...: the command passes.
    consumer_runs() {
        local name=$1 log
        log=$(consumer_log "$1")
        shift
        "$@" >"$log" 2>&1 || { cat "$log"; fail "consumers: FAILED: $name (log: $log)"; }
    }
    consumer_runs install cmake --install "$CONDUVIA_WINDOWS_DIR" --prefix "$prefix"
    empty=$(cd "$prefix" && find . -type f -empty | sort | paste -sd' ')
    [[ -z $empty ]] || fail "consumers: FAILED: cmake --install writes empty files: $empty"

    consumer_runs subproject bash -c 'cmake -S "$1/tests/consumers/subproject" -B "$2/subproject" -G Ninja \
        -DCONDUVIA_SOURCE_DIR="$1" && cmake --install "$2/subproject" --prefix "$2/subproject-prefix"' bash "$ROOT" "$work"
    files=$(cd "$work/subproject-prefix" && find . -type f | sort | paste -sd' ')
    [[ $files == ./share/subproject-consumer/CMakeLists.txt ]] ||
        fail "consumers: FAILED: the install of a project with Conduvia as its subproject holds $files"

    local toolchain=$prefix/lib/cmake/Conduvia/mingw-w64-x86_64.cmake
    consumer_stops gxx-prebuilt-kit "build the kit from sources: -DCONDUVIA_KIT_FROM_SOURCE=ON" \
        -S examples/level-follower -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCONDUVIA_MINGW_COMPILER=gcc
    consumer_stops no-testing "call enable_testing() (or include(CTest)) in its top-level CMakeLists.txt" \
        -S tests/consumers/no-testing -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix"
    consumer_runs late-testing cmake -S tests/consumers/no-testing -B "$work/late-testing" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" -DLATE_ENABLE=ON
    consumer_runs user-toolchain bash -c 'cmake -S examples/level-follower -B "$1" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$2/tests/consumers/user-toolchain.cmake" -DConduvia_DIR="$3/lib/cmake/Conduvia" \
        -DCONDUVIA_KIT_FROM_SOURCE=ON && cmake --build "$1" -j"$4" && ctest --test-dir "$1" --output-on-failure' \
        bash "$work/user-toolchain" "$ROOT" "$prefix" "$JOBS"
    grep -q '100% tests passed' "$(consumer_log user-toolchain)" ||
        fail "consumers: FAILED: the example with the user's toolchain ran no test (log: $(consumer_log user-toolchain))"
    say "consumers: a subproject's install holds nothing of Conduvia and it offers the package's targets; cmake --install writes no empty file; the mingw-w64 g++ with the prebuilt kit and a kit test without enable_testing() stop at configure with their fix; a user toolchain with package search ONLY finds the package by Conduvia_DIR and the example's test passes"
}

# The module's instructions per operation under callgrind (the bench preset's build), checked
# against bench/instructions.txt: a move beyond the tolerance fails, with the figures printed.
gate_instructions() {
    need_build instructions "${CONDUVIA_BENCH_DIR:-}" bench conduvia_bench
    local log=$LOGS/instructions.log
    if ! "$CONDUVIA_BENCH_DIR/conduvia_bench" --instructions --check "$ROOT/bench/instructions.txt" >"$log" 2>&1; then
        cat "$log"
        fail "instructions: FAILED (log: $log)"
    fi
    say "instructions: $(tail -1 "$log")"
}

# A script of cmake/package (reproduce.sh, check.sh) with the folders of this gates build.
gate_package_script() {
    local script=$1
    CONDUVIA_REPRODUCE_DIR=$WORK/reproduce CONDUVIA_PACKAGE_CHECK_DIR=$WORK/package-check \
        "$ROOT/cmake/package/$script" 2>&1
}

# The whole verdict, in the gates' order, from the lines they kept: the gates before the count,
# then the counted ones (the suites, the examples, the planted crash, the instructions) and how
# many of them passed, then the gates after the count. A gate that did not run (its fixture failed,
# or ctest was stopped) counts as failed.
#   gate.sh summary BEFORE... -- COUNTED... -- AFTER...
gate_summary() {
    local groups=([0]="" [1]="" [2]="") group=0 gate passed=0 failed=0 status=0
    for gate in "$@"; do
        if [[ $gate == -- ]]; then group=$((group + 1)); else groups[group]+=" $gate"; fi
    done
    passes() { [[ $(cat "$VERDICT/$1.status" 2>/dev/null) == 0 ]]; }
    show() {
        if [[ -f $VERDICT/$1.txt ]]; then cat "$VERDICT/$1.txt"; else say "$1: FAILED: did not run"; fi
        passes "$1" || status=1
    }
    for gate in ${groups[0]}; do show "$gate"; done
    for gate in ${groups[1]}; do
        show "$gate"
        if passes "$gate"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done
    say "suites: $passed passed, $failed failed"
    for gate in ${groups[2]}; do show "$gate"; done
    return "$status"
}

# Runs one gate with its output kept for the summary, and its status.
run_kept() {
    local name=$1
    shift
    rm -f "$VERDICT/$name.txt" "$VERDICT/$name.status"
    local status=0
    ("$@") >"$VERDICT/$name.txt" 2>&1 || status=$?
    cat "$VERDICT/$name.txt"
    printf '%s\n' "$status" >"$VERDICT/$name.status"
    return "$status"
}

gate=${1:-}
shift || true
case $gate in
    format) run_kept format gate_format ;;
    tidy) run_kept tidy gate_tidy ;;
    suite) run_kept "suite.$1" gate_suite "$1" "$2" ;;
    example) run_kept "example.$1" gate_example "$1" ;;
    planted-crash) run_kept planted-crash gate_planted_crash ;;
    consumers) run_kept consumers gate_consumers ;;
    instructions) run_kept instructions gate_instructions ;;
    reproducible) run_kept reproducible gate_package_script reproduce.sh ;;
    package) run_kept package gate_package_script check.sh ;;
    summary) gate_summary "$@" | tee "$VERDICT/summary.txt" ;;
    *) fail "gate.sh: no gate '$gate'" ;;
esac
