#!/usr/bin/env bash
# Compiles every public header alone, then a plug-in's translation unit that includes them all, with
# one compiler configuration and warnings as errors (syntax only: no C++ library is linked).
#   compile_headers.sh INTERFACES_DIR CONSUMER_CPP WORK_DIR COMPILER [FLAGS...]
# A compiler that is not installed skips (77) unless CONDUVIA_REQUIRE_TOOLCHAINS is set.
set -euo pipefail
interfaces=$1 consumer=$2 work=$3 compiler=$4
shift 4
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "$compiler is not installed"
    [[ -n ${CONDUVIA_REQUIRE_TOOLCHAINS:-} ]] && exit 1
    exit 77
fi
flags=(-Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Werror -fsyntax-only -I"$interfaces" "$@")
mkdir -p "$work"
status=0
for header in "$interfaces"/conduvia/*.h; do
    name=$(basename "$header")
    printf '#include <conduvia/%s>\n' "$name" >"$work/$name.cpp"
    "$compiler" "${flags[@]}" "$work/$name.cpp" || { echo "FAILED: $name alone"; status=1; }
done
"$compiler" "${flags[@]}" "$consumer" || { echo "FAILED: $(basename "$consumer")"; status=1; }
((status == 0)) && echo "$compiler ${*}: every header and the consumer compile cleanly"
exit $status
