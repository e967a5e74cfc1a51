# What the recorder's round trips share, sourced by each: their arguments, the recorder in the
# module's place with the real module beside it in OUT, check and run.
# Arguments: RUNNER HOST RECORDER MODULE [PROGRAM] OUT   (RUNNER: "" natively, wine for Windows)
set -u
runner=$1 host=$2 recorder=$3 module=$4 program=$5 out=${!#}
ext=${module##*.}
rm -rf "$out" && mkdir -p "$out"
cp "$recorder" "$out/conduvia-recorder.$ext"
cp "$module" "$out/conduvia-real.$ext"
failures=0
check() {  # check WHAT CONDITION...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
run() { ${runner:+"$runner"} "$host" run --stable "$@"; }  # conduvia-host run, stable names
