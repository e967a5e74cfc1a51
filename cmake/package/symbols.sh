#!/usr/bin/env bash
# Resolves addresses of a Windows binary the way a crash-dump tool does: llvm-symbolizer with
# only the binary and the PDB that its CodeView record names, copied into an empty folder (no
# build folder, no DWARF file beside them). Each address must come back with its function's name
# and a source file under source/.
#   symbols.sh BINARY PDB [NAME SOURCE_FOLDER]...
# Without NAME pairs it resolves the binary's exports, each to its own name under source/; each
# NAME (a function as the PDB names it, e.g. Korvane::Conduvia::Channel::queryInterface) is
# looked up in the PDB and must resolve to a file under SOURCE_FOLDER. Prints one line a
# resolved address; exits 1 at the first that does not resolve.
set -euo pipefail
binary=$1 pdb=$2
shift 2
fail() {
    printf 'symbols: %s\n' "$*" >&2
    exit 1
}
for tool in llvm-symbolizer llvm-readobj llvm-pdbutil; do
    command -v "$tool" >/dev/null || fail "$tool not found (Debian package llvm)"
done

alone=$(mktemp -d)
trap 'rm -rf "$alone"' EXIT
cp "$binary" "$alone/"
[[ -f $pdb ]] && cp "$pdb" "$alone/"
binary=$alone/$(basename "$binary")

base=$(llvm-readobj --file-headers "$binary" | sed -n 's/^ *ImageBase: 0x\([0-9A-Fa-f]*\)$/\1/p')
[[ -n $base ]] || fail "no image base in $binary"

# name, address, folder its file must be under
checks=()
if (($# == 0)); then
    while read -r name rva; do
        checks+=("$name" "$rva" source)
    done < <(llvm-readobj --coff-exports "$binary" | awk '/Name: /{name=$2} /RVA: /{if (name != "") print name, $2; name=""}')
    ((${#checks[@]} > 0)) || fail "$binary exports nothing"
fi
while (($# >= 2)); do
    name=$1 folder=$2
    shift 2
    # "S_GPROC32 ... `NAME`" and on the next line "addr = SECTION:OFFSET" (decimal).
    where=$(llvm-pdbutil dump -symbols "$pdb" | awk -v want="\`$name\`" '
        /S_[GL]PROC32/ {found = (index($0, want) > 0); next}
        found && !done && /addr = / {sub(/.*addr = /, ""); sub(/,.*/, ""); print; done = 1}')
    [[ -n $where ]] || fail "$pdb has no function $name"
    section=$((10#${where%%:*})) offset=$((10#${where##*:}))
    start=$(llvm-readobj --sections "$binary" | awk -v n="$section" '/Number: /{i=$2} /VirtualAddress: /{if (i == n) print $2}')
    checks+=("$name" "$(printf '0x%X' $((start + offset)))" "$folder")
done

for ((i = 0; i < ${#checks[@]}; i += 3)); do
    name=${checks[i]} rva=${checks[i + 1]} folder=${checks[i + 2]}
    address=$(printf '0x%X' $((0x$base + rva)))
    mapfile -t answer < <(llvm-symbolizer --obj="$binary" --no-inlines --functions=linkage "$address" 2>&1 |
        sed '/^$/d')
    function=${answer[0]:-} file=${answer[1]:-}
    # The PDB names files as C:\conduvia\source\...: either separator.
    normalised=${file//\\//}
    [[ $function == "$name" || $function == "$name("* ]] ||
        fail "$address ($name) resolved to '${function}' from $(basename "$binary") and its PDB alone"
    [[ $normalised == */"$folder"/* ]] ||
        fail "$address ($name) resolved to '$file', not a file under $folder/"
    printf '%s %s -> %s %s\n' "$(basename "$binary")" "$address" "$function" "$file"
done
