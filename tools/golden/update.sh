#!/usr/bin/env bash
# Writes the golden transcript of the built-in session from the native build: the run with stable
# names, its lines that differ between the native and the Windows program marked with "~ " and
# their varying parts as "*". Run after a change that alters the session, and review the diff.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build/native/conduvia-host run build/native/conduvia.so --stable |
    sed -E -e '1s/^conduvia-host .*, module conduvia\.so(.*)$/~ conduvia-host * (build *, *), module conduvia.*\1/' \
        -e 's/^== module conduvia\.so$/~ == module conduvia.*/' >tools/golden/session.txt
