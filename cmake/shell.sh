# The shell helpers of build.sh and cmake/commands.sh, sourced by both.

say() { printf '%s\n' "$*"; }
die() {
    printf 'build.sh: %s\n' "$*" >&2
    exit 1
}

# Runs a command with its output going to a log; shows the log only if the command fails.
quietly() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        die "failed: $* (log: $log)"
    fi
}
