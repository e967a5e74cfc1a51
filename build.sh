#!/usr/bin/env bash
# One entry point that works on a new Debian machine: it installs what is missing and creates the
# wine prefix, which CMake cannot do, then hands the job to CMake: the workflow presets, the
# presets' targets, or cmake/commands.sh for the jobs that run the built programs.
#
#   ./build.sh demo      play one plug-in's session with conduvia-host, under wine, then natively
#   ./build.sh test      run every suite: native, native with sanitizers, Windows under wine,
#                        the race test under ThreadSanitizer, the real-time calls under
#                        RealtimeSanitizer (clang 22) and a bounded fuzz run; build and
#                        test the example plug-in against the installed package; check the
#                        format, clang-tidy on source/, the instructions per operation against
#                        their record, a byte-identical second build, the package
#                        (cmake --workflow --preset test: the gates of preset ci)
#   ./build.sh setup     only install the packages and create the wine prefix: then every
#                        preset and workflow runs (cmake --workflow --preset test)
#   ./build.sh build     only install, configure and build
#   ./build.sh package   the Windows package and its symbols archive, with checksums, in build/;
#                        signed when CONDUVIA_SIGN_CERT and CONDUVIA_SIGN_KEY name a PEM pair
#   ./build.sh bench     benchmarks: the module's operations beside the bare host calls, as ratios:
#                        the verdict, medians over 8 processes over four placements of conduvia.so's
#                        code (0, 16, 32, 48 bytes mod 64), with per-call percentiles; conduvia.dll
#                        under wine; the instructions per operation under callgrind
#   ./build.sh bench-layouts   the main rows, two processes a layout, with the benchmark program's
#                        code at five offsets, then with the module's own at four
#   ./build.sh instructions [--write]   check (or write) the recorded instructions per operation
#   ./build.sh fuzz      run the fuzz driver for FUZZ_SECONDS (default 600); finds go to build/fuzz
#   ./build.sh soak      ten million mixed steps against 512 channels: memory and objects stay flat;
#                        3,000 load cycles of each kind, natively and under wine
#   ./build.sh docs      docs/session.png (shown in docs/demo.md), the built-in session's report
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
# The presets' binaryDir is build/<preset>; the wine prefix that the presets name is build/wineprefix.
BUILD=$ROOT/build
LOGS=$BUILD/logs
PRESETS=(native native-asan windows)

# A fresh prefix stays quiet and headless, and never offers to download add-ons; the automatic
# debugger stays off, so that a crash ends a program with a failing status instead of 0.
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d'
export WINEARCH=win64
export WINEPREFIX=$BUILD/wineprefix

# PE time stamps and the package's file times are the commit's time, so the same commit builds
# the same bytes (cmake/release.cmake takes the same time from git when this is not set).
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && epoch=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH=$epoch
fi

# googletest provides the sources in /usr/src/googletest that every preset builds GoogleTest from.
PACKAGES=(
    cmake ninja-build g++ clang lld llvm googletest libgtest-dev nlohmann-json3-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 zip unzip
    clang-format clang-tidy osslsigncode openssl strip-nondeterminism libcli11-dev python3-jsonschema
    chromium pev valgrind gdb node-spdx-license-ids node-spdx-exceptions clang-22 libclang-rt-22-dev
)
# npm installs the second JSON Schema validator of the tool tests (tests/tools/schema-validator).
# A nodejs that bundles its own npm conflicts with Debian's npm package, so that one is asked for
# only where no npm command is found.
command -v npm >/dev/null || PACKAGES+=(npm)

# shellcheck source=cmake/shell.sh
source "$ROOT/cmake/shell.sh"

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

# What CMake cannot do: the packages and, for the jobs that run Windows programs, the wine prefix.
setup() {
    mkdir -p "$LOGS"
    install_missing_packages
    [[ ${1:-} == --no-wine ]] || ensure_wine_prefix
}

# Configures and builds presets, warnings as errors (cmake/gates/build_presets.sh), a line each.
build_presets() {
    local pairs=() preset
    for preset in "$@"; do pairs+=("$preset=$BUILD/$preset"); done
    cmake/gates/build_presets.sh "$ROOT" "$LOGS" "${pairs[@]}" || die "the build failed"
}

# The workflow preset test: the ci preset builds every preset, then its test entries are the
# gates. Its output goes to a log; the build's lines as they come, then the gates' verdict.
command_test() {
    setup
    local log=$LOGS/workflow-test.log status summary=$BUILD/ci/verdict/summary.txt
    rm -f "$summary" "$log.status"
    { cmake --workflow --preset test 2>&1; echo $? >"$log.status"; } | tee "$log" |
        grep --line-buffered -E '^(built |setup: )' || true
    status=$(cat "$log.status")
    if [[ ! -f $summary ]]; then
        grep -vE '^(built |setup: )' "$log" | tail -60 >&2
        die "the test workflow stopped before its gates' summary (log: $log)"
    fi
    cat "$summary"
    # A gate that failed shows its lines in the summary; wineserver outlives the suites otherwise.
    wineserver -w || true
    ((status == 0)) || return 1
}

# The package workflow: CPack (package preset windows) stages every install component, signs the
# binaries when asked (cmake/package/prepare.cmake), and packs the package and the symbols
# archive, each with its SHA-256 file, in UTC (the preset's environment).
command_package() {
    setup --no-wine
    build_presets windows
    if [[ -n ${CONDUVIA_SIGN_CERT:-} || -n ${CONDUVIA_SIGN_KEY:-} ]]; then
        say "signing: conduvia.dll and conduvia-host.exe with ${CONDUVIA_SIGN_CERT:-(no certificate)}"
    else
        say "signing: skipped (set CONDUVIA_SIGN_CERT and CONDUVIA_SIGN_KEY to sign)"
    fi
    local name
    name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$BUILD/windows/CPackConfig.cmake")
    # A run that fails (a signature, say) must not leave the previous run's archives looking current.
    rm -f "$BUILD/$name.zip" "$BUILD/$name.zip.sha256" "$BUILD/$name-symbols.zip" "$BUILD/$name-symbols.zip.sha256"
    quietly "$LOGS/package.log" cmake --workflow --preset package
    grep -oE '(signed(, time-stamped)? and verified|no time-stamp authority) .*' "$LOGS/package.log" |
        sed 's/^/signing: /' || true
    say "packaged build/$name.zip and build/$name-symbols.zip, each with a .sha256 file"
}

# ./build.sh instructions prints the table and checks it; with --write records the figures
# (targets instructions and instructions-write of the bench preset).
command_instructions() {
    setup --no-wine
    build_presets bench
    local target=instructions
    [[ ${1:-} == --write ]] && target=instructions-write
    cmake --build --preset bench --target "$target"
}

usage() {
    sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

case "${1:-}" in
    demo) setup && build_presets "${PRESETS[@]}" && cmake/commands.sh demo ;;
    test) command_test ;;
    setup) setup ;;
    build) setup && build_presets "${PRESETS[@]}" ;;
    package) command_package ;;
    bench) setup && build_presets bench windows && cmake/commands.sh bench "${@:2}" ;;
    bench-layouts) setup --no-wine && build_presets bench && cmake/commands.sh bench-layouts ;;
    instructions) command_instructions "${@:2}" ;;
    fuzz) setup --no-wine && build_presets fuzz && cmake/commands.sh fuzz ;;
    soak) setup && build_presets native windows && cmake/commands.sh soak ;;
    docs) setup --no-wine && build_presets native && cmake/commands.sh docs ;;
    help | -h | --help) usage 0 ;;
    *) usage 2 >&2 ;;
esac
