#!/usr/bin/env bash
# A kit test recorded: the example plug-in's test runs with the recorder as its module (the real
# module beside it), one recording per session; each recording replays clean against the module.
# Usage: kit_round_trip.sh RUNNER HOST RECORDER MODULE TEST OUT   (RUNNER: "" natively, wine)
source "${BASH_SOURCE%/*}/round_trip_common.sh"
env CONDUVIA_MODULE="$out/conduvia-recorder.$ext" CONDUVIA_RECORD="$out/session-{n}.json" \
    ${runner:+"$runner"} "$program" >"$out/test.txt" 2>&1
check "the plug-in's test passes through the recorder" test $? -eq 0
recordings=("$out"/session-*.json)
check "one recording a session (${#recordings[@]})" test ${#recordings[@]} -ge 3
for recording in "${recordings[@]}"; do
    name=$(basename "$recording" .json)
    ${runner:+"$runner"} "$host" run --stable --script "$recording" "$module" >"$out/$name.replay.txt" 2>&1
    check "$name replays clean" test $? -eq 0
done
echo "$failures failed"
exit $((failures != 0))
