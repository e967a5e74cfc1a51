#!/usr/bin/env bash
# Checks the Windows package as ./build.sh test does, after the windows and native presets are
# built: packs twice unsigned and compares the archives, checks the stripped DLL's size goal, the
# unsigned images' PE checksums and that they have no COFF string table, packs once signed with a
# throw-away certificate and time-stamped by an authority started on the loopback
# (timestamp_authority.py), and checks what that package holds: checksums, the files, CR LF line
# ends, the signatures and their time stamps, the PE checksums after signing, no debug sections
# and gdb reaching the symbols archive, the exports and a channel function resolved from the DLL
# and its PDB alone, pesec's view, the DLL-file tests on the packaged DLL, and under wine the
# module tests with the packaged DLL and the packaged conduvia-host playing its session. Prints
# one line, or the failure and exits 1.
# The gate test entry (cmake/gates) names the two builds' folders, the scratch folder and the logs;
# by default they are the presets' folders under build/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build
LOGS=${LOGS:-$BUILD/logs}
WORK=${CONDUVIA_PACKAGE_CHECK_DIR:-$BUILD/package-check}
WINDOWS=${CONDUVIA_WINDOWS_DIR:-$BUILD/windows}
NATIVE=${CONDUVIA_NATIVE_DIR:-$BUILD/native}
# Zip entries keep local time: pack in UTC so that the archive does not depend on the time zone.
export TZ=UTC

fail() {
    printf 'package: %s\n' "$*" >&2
    exit 1
}

# Runs a command with its output in a log; on failure shows the log and stops.
logged() {
    local log=$LOGS/package-check-$1.log
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        fail "failed: $* (log: $log)"
    fi
}

name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$WINDOWS/CPackConfig.cmake")
[[ -n $name ]] || fail "no package name in $WINDOWS/CPackConfig.cmake"
rm -rf "$WORK"
mkdir -p "$WORK/first" "$WORK/second" "$WORK/signed" "$WORK/unpacked"

# Unsigned, twice: the same bytes.
for run in first second; do
    logged "cpack-$run" env -u CONDUVIA_SIGN_CERT -u CONDUVIA_SIGN_KEY cpack --config "$WINDOWS/CPackConfig.cmake" -G ZIP -B "$WORK/$run"
done
for archive in "$name.zip" "$name-symbols.zip"; do
    cmp "$WORK/first/$archive" "$WORK/second/$archive" >/dev/null || fail "$archive differs between two runs of cpack"
done

# The images as an unsigned package ships them: a checksum that osslsigncode recomputes and finds
# right (it warns otherwise), no COFF symbol or string table as llvm-readobj reads the header.
mkdir -p "$WORK/first/unpacked"
logged unzip-unsigned unzip -q "$WORK/first/$name.zip" -d "$WORK/first/unpacked"
for file in conduvia.dll conduvia-host.exe; do
    image=$WORK/first/unpacked/$name/bin/$file
    osslsigncode verify -in "$image" >"$LOGS/package-check-checksum-$file.log" 2>&1 || true
    grep -qE '^PE checksum +: [0-9A-F]{8}$' "$LOGS/package-check-checksum-$file.log" &&
        ! grep -q 'invalid PE checksum' "$LOGS/package-check-checksum-$file.log" &&
        ! grep -qE '^PE checksum +: 0{8}$' "$LOGS/package-check-checksum-$file.log" ||
        fail "unsigned bin/$file has no valid PE checksum (log: $LOGS/package-check-checksum-$file.log)"
    logged "headers-$file" llvm-readobj --file-headers "$image"
    grep -qE '^ *StringTableSize: 0$' "$LOGS/package-check-headers-$file.log" &&
        grep -qE '^ *PointerToSymbolTable: 0x0$' "$LOGS/package-check-headers-$file.log" ||
        fail "unsigned bin/$file has a COFF symbol or string table (log: $LOGS/package-check-headers-$file.log)"
done

# The shipped module's size goal: the stripped image as an unsigned package holds it, at most
# 110 KB read as 110,000 bytes (the stricter reading).
dll_bytes=$(stat -c %s "$WORK/first/unpacked/$name/bin/conduvia.dll")
((dll_bytes <= 110000)) || fail "bin/conduvia.dll is $dll_bytes bytes stripped and unsigned, more than 110,000"

# A throw-away signer, and a throw-away time-stamp authority: its CA and a certificate for time
# stamping alone (extendedKeyUsage critical, as RFC 3161 requires), answering on the loopback.
tsa=$WORK/tsa
mkdir -p "$tsa"
logged openssl openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Conduvia throw-away test signer" \
    -addext extendedKeyUsage=codeSigning -keyout "$WORK/key.pem" -out "$WORK/cert.pem"
logged tsa-ca openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Conduvia throw-away time-stamp CA" \
    -keyout "$tsa/ca.key" -out "$tsa/ca.pem"
logged tsa-request openssl req -newkey rsa:2048 -nodes -subj "/CN=Conduvia throw-away time-stamp authority" \
    -keyout "$tsa/tsa.key" -out "$tsa/tsa.csr"
printf 'extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n' >"$tsa/extensions.cnf"
logged tsa-certificate openssl x509 -req -in "$tsa/tsa.csr" -CA "$tsa/ca.pem" -CAkey "$tsa/ca.key" -CAcreateserial \
    -days 1 -extfile "$tsa/extensions.cnf" -out "$tsa/tsa.pem"
echo 01 >"$tsa/serial"
printf '[tsa]\ndefault_tsa = conduvia\n[conduvia]\nserial = %s\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\ndigests = sha256, sha384, sha512\naccuracy = secs:1\ness_cert_id_alg = sha256\n' \
    "$tsa/serial" >"$tsa/ts.cnf"
python3 "$ROOT/cmake/package/timestamp_authority.py" "$tsa/ts.cnf" "$tsa/tsa.pem" "$tsa/tsa.key" "$tsa/port" \
    >"$LOGS/package-check-tsa.log" 2>&1 &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -s $tsa/port ]] && break; sleep 0.1; done
[[ -s $tsa/port ]] || fail "the time-stamp authority did not start (log: $LOGS/package-check-tsa.log)"
logged cpack-signed env CONDUVIA_SIGN_CERT="$WORK/cert.pem" CONDUVIA_SIGN_KEY="$WORK/key.pem" \
    CONDUVIA_SIGN_TIMESTAMP_URL="http://127.0.0.1:$(cat "$tsa/port")" CONDUVIA_SIGN_TIMESTAMP_CA="$tsa/ca.pem" \
    cpack --config "$WINDOWS/CPackConfig.cmake" -G ZIP -B "$WORK/signed"
kill "$tsa_pid" 2>/dev/null || true
(cd "$WORK/signed" && sha256sum --quiet -c "$name.zip.sha256" "$name-symbols.zip.sha256") ||
    fail "a checksum file does not match its archive"
logged unzip unzip -q "$WORK/signed/$name.zip" -d "$WORK/unpacked"
logged unzip-symbols unzip -q "$WORK/signed/$name-symbols.zip" -d "$WORK/unpacked"
package=$WORK/unpacked/$name

for file in bin/conduvia.dll bin/conduvia-host.exe bin/conduvia.dll.debug bin/conduvia-host.exe.debug \
    bin/conduvia-recorder.dll bin/conduvia-recorder.dll.debug \
    bin/conduvia.pdb bin/conduvia-host.pdb \
    include/conduvia/conduvia.h LICENSE.txt THIRD-PARTY-NOTICES.txt CHANGELOG.md README.txt \
    BUILDINFO.txt SHA256SUMS SHA256SUMS-symbols conduvia.spdx.json \
    tools/README.md tools/mixer.json tools/script.json; do
    [[ -f $package/$file ]] || fail "$name has no $file"
done

# Every file is in the checksums of its archive, and the build identity names this commit.
(cd "$package" && sha256sum --quiet --strict -c SHA256SUMS && sha256sum --quiet --strict -c SHA256SUMS-symbols) ||
    fail "a file of the package does not match SHA256SUMS or SHA256SUMS-symbols"
listed=$(($(grep -c . "$package/SHA256SUMS") + $(grep -c . "$package/SHA256SUMS-symbols") + 2))
(($(find "$package" -type f | wc -l) == listed)) || fail "SHA256SUMS and SHA256SUMS-symbols leave out files of the package"
grep -q "^commit: $(git -C "$ROOT" rev-parse HEAD)"$'\r'"\$" "$package/BUILDINFO.txt" ||
    fail "BUILDINFO.txt does not name commit $(git -C "$ROOT" rev-parse HEAD)"

# The SBOM: SPDX 2.3 structure, the checksums of the binaries and static libraries, the components
# the notices list for each and that its PDB or line tables show were built in, current licence
# identifiers, a namespace of its own beside the unsigned package's (cmake/package/sbom_check.py,
# which also plants each fault it looks for once).
unzip -p "$WORK/first/$name.zip" "$name/conduvia.spdx.json" >"$WORK/unsigned.spdx.json" ||
    fail "the unsigned $name.zip has no conduvia.spdx.json"
logged sbom python3 "$ROOT/cmake/package/sbom_check.py" "$package" \
    --pdb bin/conduvia.dll="$package/bin/conduvia.pdb" --pdb bin/conduvia-host.exe="$package/bin/conduvia-host.pdb" \
    --other "$WORK/unsigned.spdx.json"

sbom=$(sed -n 's/^sbom: //p' "$LOGS/package-check-sbom.log")

# The guide, the parameter reference and the examples, as the repository has them.
while IFS= read -r file; do
    [[ -f $package/$file ]] || fail "$name has no $file"
done < <(git -C "$ROOT" ls-files -- docs examples)
# Every JSON Schema of tools/schemas, beside tools/ as the files' "$schema" names them.
while IFS= read -r file; do
    [[ -f $package/schemas/${file##*/} ]] || fail "$name has no schemas/${file##*/}"
done < <(git -C "$ROOT" ls-files -- 'tools/schemas/*.schema.json')

texts=0
while IFS= read -r -d '' file; do
    grep -Iq '' "$file" || continue
    lines=$(tr -cd '\n' <"$file" | wc -c)
    crlf=$(grep -c $'\r$' "$file" || true)
    ((lines == crlf)) || fail "${file#"$package"/} has $((lines - crlf)) line(s) ending in LF alone"
    texts=$((texts + 1))
done < <(find "$package" -type f -print0)

# Each signature verifies, with a time stamp that verifies against the authority's CA, and leaves
# a valid PE checksum (osslsigncode warns when the recorded one is not the one it computes).
for file in conduvia.dll conduvia-host.exe; do
    log=$LOGS/package-check-verify-$file.log
    logged "verify-$file" osslsigncode verify -CAfile "$WORK/cert.pem" -TSA-CAfile "$tsa/ca.pem" -in "$package/bin/$file"
    grep -q '^Timestamp Server Signature verification: ok' "$log" || fail "bin/$file: no time stamp that verifies (log: $log)"
    ! grep -q 'invalid PE checksum' "$log" || fail "bin/$file: invalid PE checksum after signing (log: $log)"
done
grep -q 'signed, time-stamped and verified bin/conduvia.dll' "$LOGS/package-check-cpack-signed.log" ||
    fail "the signing step does not say it time-stamped (log: $LOGS/package-check-cpack-signed.log)"
! grep -q 'the signatures carry no time stamp' "$LOGS/package-check-cpack-signed.log" ||
    fail "the time-stamped signing says it carries no time stamp"
stamped=$(sed -n 's/^\tTimestamp time: //p' "$LOGS/package-check-verify-conduvia.dll.log" | head -1)

# gdb reaches the DWARF file of the symbols archive from the stripped image, as docs/release.md
# says: by the build ID under a debug-file-directory, and by symbol-file; without them it finds
# no line.
gdb_line() {
    gdb -nx -batch "$@" -ex 'info line GetPluginFactory' 2>&1 | tail -1
}
build_id=$(llvm-readobj --coff-debug-directory "$package/bin/conduvia.dll" |
    sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' | tr -d ' ' | tr 'A-F' 'a-f' |
    sed -E 's/^(..)(..)(..)(..)(..)(..)(..)(..)(.*)$/\4\3\2\1\6\5\8\7\9/')
[[ ${#build_id} == 32 ]] || fail "bin/conduvia.dll has no CodeView GUID"
mkdir -p "$WORK/gdb/alone" "$WORK/gdb/debug/.build-id/${build_id:0:2}"
cp "$package/bin/conduvia.dll" "$WORK/gdb/alone/"
cp "$package/bin/conduvia.dll.debug" "$WORK/gdb/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
for way in "debug-file-directory" "symbol-file"; do
    if [[ $way == symbol-file ]]; then
        line=$(gdb_line -ex "file $WORK/gdb/alone/conduvia.dll" -ex "symbol-file $package/bin/conduvia.dll.debug")
    else
        line=$(gdb_line -ex "set debug-file-directory $WORK/gdb/debug" -ex "file $WORK/gdb/alone/conduvia.dll")
    fi
    [[ $line == *'source/factory/entry.cpp'* ]] || fail "gdb ($way) does not find GetPluginFactory's line: $line"
done
line=$(gdb_line -ex "set debug-file-directory $WORK/gdb/none" -ex "file $WORK/gdb/alone/conduvia.dll")
[[ $line == 'No line number information'* ]] || fail "gdb finds a line without the debug file: the gdb check checks nothing ($line)"

logged dllfile env CONDUVIA_DLL="$package/bin/conduvia.dll" CONDUVIA_HOST_EXE="$package/bin/conduvia-host.exe" \
    CONDUVIA_REQUIRE_DLL=1 CONDUVIA_DLL_PACKAGED=1 \
    CONDUVIA_DLL_SYMBOLS="$package/bin/conduvia.dll.debug" "$NATIVE/conduvia_dllfile_tests"
! grep -q '\[  SKIPPED \]' "$LOGS/package-check-dllfile.log" || fail "DLL-file tests skipped on the packaged DLL"
dllfile=$(grep -oE '\[  PASSED  \] [0-9]+' "$LOGS/package-check-dllfile.log" | awk '{print $4}')

# A crash-dump tool's view: the exports and a channel function resolve to their names and sources
# from the unpacked DLL and its PDB alone; without the PDB they must not.
logged symbols "$ROOT/cmake/package/symbols.sh" "$package/bin/conduvia.dll" "$package/bin/conduvia.pdb"
logged symbols-channel "$ROOT/cmake/package/symbols.sh" "$package/bin/conduvia.dll" "$package/bin/conduvia.pdb" \
    Korvane::Conduvia::Channel::queryInterface source/channel
logged symbols-host "$ROOT/cmake/package/symbols.sh" "$package/bin/conduvia-host.exe" "$package/bin/conduvia-host.pdb" \
    main tools/src
! "$ROOT/cmake/package/symbols.sh" "$package/bin/conduvia.dll" "$WORK/no.pdb" >"$LOGS/package-check-symbols-none.log" 2>&1 ||
    fail "the symbols check resolves the DLL's exports without its PDB: it checks nothing (log: $LOGS/package-check-symbols-none.log)"
resolved=$(cat "$LOGS"/package-check-symbols{,-channel,-host}.log | wc -l)

# The loader's protections as pesec (Debian package pev) reads them; the DLL-file tests check the
# flags themselves, high-entropy addresses included.
for file in conduvia.dll conduvia-host.exe; do
    logged "pesec-$file" pesec "$package/bin/$file"
    for feature in 'ASLR' 'DEP/NX'; do
        grep -qE "^$feature: +yes" "$LOGS/package-check-pesec-$file.log" || fail "pesec: bin/$file has no $feature"
    done
done

module=$(winepath -w "$package/bin/conduvia.dll" 2>/dev/null)
logged wine-module-tests env CONDUVIA_MODULE="$module" \
    wine "$WINDOWS/conduvia_module_tests.exe" '--gtest_filter=Factory*:VersionInfo*:EndToEnd*'
grep -qE '\[  PASSED  \] [1-9][0-9]* test' "$LOGS/package-check-wine-module-tests.log" ||
    fail "no module test ran against the packaged DLL (log: $LOGS/package-check-wine-module-tests.log)"
modules=$(grep -oE '\[  PASSED  \] [0-9]+' "$LOGS/package-check-wine-module-tests.log" | awk '{print $4}')
logged wine-host sh -c 'cd "$1" && wine ./conduvia-host.exe run conduvia.dll' sh "$package/bin"
wineserver -w || true

# The example plug-in built from the unpacked package alone (a copy of its examples/ folder), with
# -DCMAKE_PREFIX_PATH and the shipped toolchain file: against the prebuilt kit, and with the kit
# built from the package's sources by clang++ and by the mingw-w64 g++; its test under wine each.
toolchain=$package/lib/cmake/Conduvia/mingw-w64-x86_64.cmake
kits=()
for route in prebuilt clang++ g++; do
    args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$package")
    [[ $route != prebuilt ]] && args+=(-DCONDUVIA_KIT_FROM_SOURCE=ON)
    [[ $route == g++ ]] && args+=(-DCONDUVIA_MINGW_COMPILER=gcc)
    dir=$WORK/example-$route
    logged "example-$route" bash -c 'cmake -S "$1" -B "$2" -G Ninja "${@:3}" && cmake --build "$2" && ctest --test-dir "$2" --output-on-failure --verbose' \
        bash "$package/examples/level-follower" "$dir" "${args[@]}"
    compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_\(ID\|VERSION\) "\(.*\)")$/\2/p' "$dir"/CMakeFiles/*/CMakeCXXCompiler.cmake | paste -sd' ')
    verdict=$(grep -oE '^[0-9]+: (passed|FAILED):.*' "$LOGS/package-check-example-$route.log" | tail -1 | sed 's/^[0-9]*: //')
    [[ $verdict == passed:* ]] || fail "the example built from the package ($route) did not pass its test (log: $LOGS/package-check-example-$route.log)"
    kits+=("$route ($compiler): ${verdict%%,*}")
done
# A native configure stops at find_package with the line that says what the package is for, and
# an unknown component names the ones there are.
mkdir -p "$WORK/unknown-component"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(Unknown LANGUAGES CXX)\nfind_package(Conduvia REQUIRED COMPONENTS kit sources)\n' \
    >"$WORK/unknown-component/CMakeLists.txt"
! cmake -S "$package/examples/level-follower" -B "$WORK/example-native" -G Ninja -DCMAKE_PREFIX_PATH="$package" \
    >"$LOGS/package-check-example-native.log" 2>&1 || fail "a native configure against the Windows package went through"
tr -s ' \n' ' ' <"$LOGS/package-check-example-native.log" | grep -q "this is Conduvia's Windows x86-64 package, for plug-ins built for Windows: configure with -DCMAKE_TOOLCHAIN_FILE=" ||
    fail "a native configure against the Windows package does not say what it is for (log: $LOGS/package-check-example-native.log)"
! cmake -S "$WORK/unknown-component" -B "$WORK/unknown-component/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$package" >"$LOGS/package-check-unknown-component.log" 2>&1 || fail "an unknown component was found"
tr -s ' \n' ' ' <"$LOGS/package-check-unknown-component.log" | grep -q 'Conduvia has no component "sources"; its components are interfaces, hostsim, kit, kit-sources, module' ||
    fail "an unknown component does not name the ones there are (log: $LOGS/package-check-unknown-component.log)"
joined_kits=$(printf '%s; ' "${kits[@]}")

files=$(find "$package" -type f | wc -l)
printf 'package: %s.zip and -symbols.zip the same from two runs; bin/conduvia.dll %s bytes (at most 110,000); PE checksums valid and no COFF string table, unsigned and signed; signed and time-stamped (%s) by a loopback authority, verified; gdb finds the symbols archive by build ID and symbol-file; %s files, %s text files CR LF; %s addresses resolved from the DLL, the program and their PDBs alone (none without); pesec: ASLR and DEP on both; %s; DLL-file tests %s passed on the packaged DLL; under wine %s module tests with it, and the packaged conduvia-host played its session; the example from the package alone: %s; a native configure and an unknown component stop at find_package with their line\n' \
    "$name" "$dll_bytes" "$stamped" "$files" "$texts" "$resolved" "$sbom" "$dllfile" "$modules" "${joined_kits%; }"
