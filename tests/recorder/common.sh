# What the recorder's round-trip scripts share (sourced): a fresh folder with the modules in it
# under the names the recorder looks for, one line a check, and the summary that sets the status.
failures=0
check() {  # check WHAT CONDITION...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# fresh OUT MODULE [FILE NAME]...: OUT made anew, the real module in it as conduvia-real.EXT and
# each FILE as NAME.EXT; sets ext.
fresh() {
    local out=$1 module=$2
    shift 2
    ext=${module##*.}
    rm -rf "$out" && mkdir -p "$out"
    cp "$module" "$out/conduvia-real.$ext"
    while (($# >= 2)); do
        cp "$1" "$out/$2.$ext"
        shift 2
    done
}
finish() {
    echo "$failures failed"
    exit $((failures != 0))
}
