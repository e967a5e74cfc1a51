#!/usr/bin/env bash
# The recorder as a user and a plug-in developer use it: the built-in session recorded through
# conduvia-recorder (put in the module's place, the real module beside it as conduvia-real), then
# replayed against the module (a planted difference: planted.sh); a cut recording refused
# with its place; a recording past its limit stopped, said so, and the session unharmed; a file
# that cannot be written leaving the session as it was; host changes seen only by walking the
# mixer recorded as host steps.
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
if [ -z "$runner" ]; then  # a file that stops being writable: every write to /dev/full fails
    record /dev/full >"$out/full-disk.txt" 2>&1
    check "a recording whose writes fail leaves the session as it was (exit 0)" test $? -eq 0
    check "and the session printed what it prints without the recorder" grep -q 'expectations passed' "$out/full-disk.txt"
fi

# Host changes the module hears of only by walking the mixer (host_changes.json): a channel added
# with a value set on it, the plug-in moved onto it, its meter count changed, a channel removed;
# then the plug-in acquires the moved plug-in's channel and reads it, and the host changes the
# meter count again, which the module is told of. The recording holds them as host steps and
# replays clean; the same recording without them does not.
env CONDUVIA_RECORD="$out/host-changes.json" ${runner:+"$runner"} "$host" run --stable \
    --script "$(dirname "$0")/host_changes.json" "$out/conduvia-recorder.$ext" >"$out/host-changes-record.txt" 2>&1
check "the host-changes session ran through the recorder (exit 0)" test $? -eq 0
for step in '"addChannel", "name": "Strings"' '"set", "channel": "Strings", "param": "volume"' \
    '"movePlugin", "plugin": "main", "channel": "Strings", "slot": 1' '"meterChannels", "channel": "Strings", "count": 6' \
    '"meterChannels", "channel": "Strings", "count": 3' '"removeChannel", "channel": "Drums"'; do
    check "the recording holds the host step $step" grep -qF "\"do\": $step" "$out/host-changes.json"
done
run --script "$out/host-changes.json" "$module" >"$out/host-changes-replay.txt" 2>&1
check "the host-changes recording replays clean (exit 0)" test $? -eq 0
python3 - "$out/host-changes.json" "$out/host-changes-unwalked.json" <<'PY'
import json, sys
recording = json.load(open(sys.argv[1]))
walked = {"addChannel", "movePlugin", "meterChannels", "removeChannel"}
kept, dropping = [], False
for step in recording["steps"]:  # a dropped step's expect steps go with it
    if step["do"] != "expect":
        dropping = step["do"] in walked or step.get("channel") == "Strings"
    if not dropping:
        kept.append(step)
recording["steps"] = kept
json.dump(recording, open(sys.argv[2], "w"), indent=1)
PY
run --script "$out/host-changes-unwalked.json" "$module" >"$out/host-changes-unwalked.txt" 2>&1
check "without those host steps the recording does not replay (exit 1)" test $? -eq 1
check "and the replay names where it differs" grep -q 'differs from the recording first after' "$out/host-changes-unwalked.txt"

finish
