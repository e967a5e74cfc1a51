#!/usr/bin/env bash
# The jobs of ./build.sh that run the built programs rather than test them: the demo, the README's
# picture, the benchmarks and their layouts, the open-ended fuzz run and the full soak. ./build.sh
# prepares the machine and builds the presets a job needs, then runs
#
#   cmake/commands.sh demo | docs | bench [ARGS...] | bench-layouts | fuzz | soak
#
# with the presets' folders under BUILD (default build/) and the logs in LOGS (default build/logs).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=${BUILD:-$ROOT/build}
LOGS=${LOGS:-$BUILD/logs}
mkdir -p "$LOGS"

# shellcheck source=cmake/shell.sh
source "$ROOT/cmake/shell.sh"

# conduvia-host plays the built-in session against the real DLL under wine, then against the
# native module. On a terminal its meter lines redraw in place.
command_demo() {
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
    mkdir -p "$BUILD/docs" docs
    quietly "$LOGS/docs.log" cmake -DHOST="$BUILD/native/conduvia-host" -DMODULE="$BUILD/native/conduvia.so" \
        -DOUT_DIR="$BUILD/docs" -DSCREENSHOT="$ROOT/docs/session.png" -DREQUIRE_BROWSER=ON \
        -P tests/report/browser_check.cmake
    cp "$BUILD/docs/session-report.html" "$BUILD/session.html"
    say "wrote docs/session.png from build/session.html"
}

# The ratio table of the shipped conduvia.so decides (its first pass; it fails when a ratio
# misses its goal); then the instruction table, and the main rows of conduvia.dll under wine as
# an indication. Extra arguments go to the native run (--filter update, --main).
command_bench() {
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
    "$BUILD/native/conduvia_soak" --steps 10000000 --every 1000000
    say "load cycles, native:"
    "$BUILD/native/conduvia_load_cycles" --cycles 3000 --bare 20000
    say "load cycles, under wine:"
    (cd "$BUILD/windows" && wine ./conduvia_load_cycles.exe --cycles 3000)
    wineserver -w || true
}

case "${1:-}" in
    demo) command_demo ;;
    docs) command_docs ;;
    bench) command_bench "${@:2}" ;;
    bench-layouts) command_bench_layouts ;;
    fuzz) command_fuzz ;;
    soak) command_soak ;;
    *) die "cmake/commands.sh: no job '${1:-}'" ;;
esac
