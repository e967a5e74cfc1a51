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

# The module's own code moved: conduvia.so of the bench preset built with this many bytes of code
# ahead of the module's (CONDUVIA_MODULE_CODE_OFFSET), in build/bench-layouts/module-N; 0 is
# build/bench itself. Prints the file and how far the module's update moved in it, as FILE=SHIFT.
readonly MODULE_SYMBOL=" Korvane::Conduvia::Channel::update(Korvane::FUnknown*, int)"
readonly PROGRAM_SYMBOL=" hostsim::ChangeHub::registerDependent(" # linked after the program's objects

# The address of the first function named symbol in file, as a number.
address_of() {
    local at='index($0, symbol) && !found { found = 1; print "0x" $1 }'
    echo $(($(nm -C "$1" | awk -v symbol="$2" "$at")))
}

# Builds target in build/bench-layouts/NAME with the cache variable set to offset; prints the
# folder and how many bytes symbol moved from where build/bench has it, as DIR=SHIFT.
build_layout() {
    local name=$1 variable=$2 offset=$3 target=$4 symbol=$5
    local dir=$BUILD/bench-layouts/$name built=$target
    [[ $target == conduvia ]] && built=conduvia.so
    quietly "$LOGS/configure-bench-layout-$name.log" \
        cmake --preset bench -B "$dir" -DCONDUVIA_WERROR=ON "-D$variable=$offset"
    quietly "$LOGS/build-bench-layout-$name.log" cmake --build "$dir" --target "$target"
    echo "$dir=$(($(address_of "$dir/$built" "$symbol") - $(address_of "$BUILD/bench/$built" "$symbol")))"
}

# The module files of the verdict: build/bench/conduvia.so and three builds whose module code sits
# 16, 32 and 48 bytes mod 64 further on (the offset's function adds 16 bytes of its own: offsets
# 16, 32 and 64 move the code by 32, 48 and 80). Fails when the placements miss an alignment.
# Prints FILE=SHIFT, one a line.
module_placements() {
    local offset layout shift residues=" 0"
    echo "$BUILD/bench/conduvia.so=0"
    for offset in 16 32 64; do
        layout=$(build_layout "module-$offset" CONDUVIA_MODULE_CODE_OFFSET "$offset" conduvia "$MODULE_SYMBOL")
        shift=${layout##*=}
        residues+=" $((shift % 64))"
        echo "${layout%=*}/conduvia.so=$shift"
    done
    for offset in 0 16 32 48; do
        [[ $residues == *" $offset"* ]] || die "bench: the module's placements (mod 64:$residues) miss $offset"
    done
}

# The time verdict: the median over processes spread over the module's placements (the shipped
# conduvia.so and three others, covering 0, 16, 32 and 48 bytes mod 64, alternating), beside the
# lowest and highest, with the per-call percentiles of the real-time operations; it fails when a
# median misses its goal. Then the instruction table, and the main rows of conduvia.dll under wine
# as an indication. Extra arguments go to the native verdict (--filter update, --main, --processes N).
command_bench() {
    local status=0 placements placement arguments=()
    say "==== the module's placements: build/bench/conduvia.so and three builds with its code moved"
    mapfile -t placements < <(module_placements)
    ((${#placements[@]} == 4)) || die "bench: the module's placements were not built (logs: $LOGS/build-bench-layout-*.log)"
    for placement in "${placements[@]}"; do arguments+=(--module "$placement"); done
    say "==== native: build/bench/conduvia_bench over the placements of conduvia.so (Release)"
    "$BUILD/bench/conduvia_bench" "${arguments[@]}" "$@" 2>&1 | tee "$LOGS/bench.log" || status=$?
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

# One layout of bench-layouts: target built with the cache variable set to offset, the other file
# (kept) copied from build/bench, so that only the rebuilt one moved; says how far the function
# named by symbol moved in it, and runs the main rows in two processes into the layout's log.
bench_layout() {
    local name=$1 variable=$2 offset=$3 target=$4 kept=$5 symbol=$6 what=$7 layout dir shift module=0
    layout=$(build_layout "$name" "$variable" "$offset" "$target" "$symbol")
    dir=${layout%=*} shift=${layout##*=}
    [[ $target == conduvia ]] && module=$shift
    cp "$BUILD/bench/$kept" "$dir/$kept"
    say "layout $name: $what $shift bytes ($((shift % 64)) mod 64) from where build/bench has it; the main rows"
    "$dir/conduvia_bench" --main --processes 2 --module "$dir/conduvia.so=$module" \
        >"$LOGS/bench-layout-$name.log" 2>&1 || true
}

# The main rows again with code linked at other offsets, each layout's ratios the medians of two
# processes: first the benchmark program's (its loops, hostsim, the kit) over the one module file,
# then the module's own under the one program. The offsets' function adds 16 bytes of its own, so
# 0, 16, 32 and 64 cover every 16-byte alignment mod 64, and 1024 is a larger move. A row whose
# ratio moves with the offset is decided by where the linker put code as much as by what the
# module does.
command_bench_layouts() {
    local offsets=(0 16 32 64 1024) offset layouts=() logs=()
    for offset in "${offsets[@]}"; do
        bench_layout "$offset" CONDUVIA_BENCH_CODE_OFFSET "$offset" conduvia_bench conduvia.so \
            "$PROGRAM_SYMBOL" "hostsim's code"
        layouts+=("+$offset") logs+=("$LOGS/bench-layout-$offset.log")
    done
    for offset in "${offsets[@]:1}"; do
        bench_layout "module-$offset" CONDUVIA_MODULE_CODE_OFFSET "$offset" conduvia conduvia_bench \
            "$MODULE_SYMBOL" "the module's update"
        layouts+=("module +$offset") logs+=("$LOGS/bench-layout-module-$offset.log")
    done
    say ""
    say "median ratios of two processes for the main rows, with this many bytes of code ahead of the"
    say "program's own (+N) or of the module's own (module +N):"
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
