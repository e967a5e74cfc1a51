#!/usr/bin/env bash
# A kit test recorded: the example plug-in's test runs with the recorder as its module (the real
# module beside it), one recording per session; each recording replays clean against the module.
# Usage: kit_round_trip.sh RUNNER HOST RECORDER MODULE TEST OUT [SESSIONS]
#   (RUNNER: "" natively, wine; SESSIONS: the fewest sessions the test plays, 3 when not given)
set -u
runner=$1 host=$2 recorder=$3 module=$4 test=$5 out=$6 sessions=${7:-3}
. "$(dirname "$0")/common.sh"
fresh "$out" "$module" "$recorder" conduvia-recorder
env CONDUVIA_MODULE="$out/conduvia-recorder.$ext" CONDUVIA_RECORD="$out/session-{n}.json" \
    ${runner:+"$runner"} "$test" >"$out/test.txt" 2>&1
check "the plug-in's test passes through the recorder" test $? -eq 0
recordings=("$out"/session-*.json)
check "one recording a session (${#recordings[@]})" test ${#recordings[@]} -ge "$sessions"
for recording in "${recordings[@]}"; do
    name=$(basename "$recording" .json)
    ${runner:+"$runner"} "$host" run --stable --script "$recording" "$module" >"$out/$name.replay.txt" 2>&1
    check "$name replays clean" test $? -eq 0
done
finish
