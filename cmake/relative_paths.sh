#!/bin/sh
# Compiler and linker launcher of the Windows build: runs the command with the source folder's
# absolute path in its arguments replaced by the path from the build folder (where Ninja runs
# every command) to it. clang records each compile's command line in the CodeView information
# and lld its own in the PDB, so this keeps the folder a build ran in out of the PDB: the same
# commit gives the same PDB in any folder.
#   relative_paths.sh SOURCE_DIR RELATIVE_SOURCE_DIR command [argument...]
# Only arguments that start with the path change (a file, -I<path>, -ffile-prefix-map=<path>=),
# so that a definition's text stays as written.
src=$1
rel=$2
shift 2
count=$#
while [ "$count" -gt 0 ]; do
    arg=$1
    shift
    case $arg in
        "$src" | "$src"/*) arg=$rel${arg#"$src"} ;;
        -I"$src" | -I"$src"/*) arg=-I$rel${arg#-I"$src"} ;;
        -ffile-prefix-map="$src"=*) arg=-ffile-prefix-map=$rel${arg#-ffile-prefix-map="$src"} ;;
    esac
    set -- "$@" "$arg"
    count=$((count - 1))
done
exec "$@"
