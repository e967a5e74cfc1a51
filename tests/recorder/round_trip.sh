#!/usr/bin/env bash
# The recorder as a user and a plug-in developer use it: the built-in session recorded through
# conduvia-recorder (put in the module's place, the real module beside it as conduvia-real), then
# replayed against the module (a planted difference: planted.sh); a cut recording refused
# with its place; a recording past its limit stopped, said so, and the session unharmed; a file
# that cannot be written leaving the session as it was.
# Usage: round_trip.sh RUNNER HOST RECORDER MODULE OUT   (RUNNER: "" natively, wine for Windows)
set -u
runner=$1 host=$2 recorder=$3 module=$4 out=$5
. "$(dirname "$0")/common.sh"
fresh "$out" "$module" "$recorder" conduvia-recorder
run() { ${runner:+"$runner"} "$host" run --stable "$@"; }
record() {  # record FILE [ENV...]: the built-in session through the recorder
    local file=$1; shift
    env CONDUVIA_RECORD="$file" "$@" ${runner:+"$runner"} "$host" run --stable "$out/conduvia-recorder.$ext"
}

record "$out/session.json" >"$out/record.txt" 2>&1
check "the recorded session ran as without the recorder (exit 0)" test $? -eq 0
check "the recording was written" test -s "$out/session.json"
check "the recording names the module it was recorded with" grep -q '"module": "conduvia-real' "$out/session.json"

run --script "$out/session.json" --report "$out/replay.html" "$module" >"$out/replay.txt" 2>&1
status=$?
check "the recording replays clean on the same build (exit 0)" test $status -eq 0
check "the replay checked the recorded expectations" grep -Eq '== exit status 0: [0-9]{3,} expectations passed' "$out/replay.txt"
check "the replay's report shows the recording's timeline" grep -q 'acquire' "$out/replay.html"

head -c 20000 "$out/session.json" >"$out/cut.json"
run --script "$out/cut.json" "$module" >"$out/cut.txt" 2>&1
status=$?
check "a cut recording is refused as a bad file (exit 2)" test $status -eq 2
check "the refusal names the file and the place" grep -Eq 'cut.json.*(line|byte|column|offset) [0-9]+' "$out/cut.txt"

record "$out/limited.json" CONDUVIA_RECORD_LIMIT=30000 >"$out/limited-record.txt" 2>&1
check "past its limit the session goes on (exit 0)" test $? -eq 0
check "the recording says it stopped at its limit" grep -q '"complete": false, "stopped": "the recording reached its limit' "$out/limited.json"
run --script "$out/limited.json" "$module" >"$out/limited.txt" 2>&1
check "the stopped recording replays clean up to where it stopped" test $? -eq 0

record "$out/no-such-folder/x.json" >"$out/unwritable.txt" 2>&1
check "a recording that cannot be written leaves the session as it was (exit 0)" test $? -eq 0
check "and the session printed what it prints without the recorder" \
    grep -q 'expectations passed' "$out/unwritable.txt"

finish
