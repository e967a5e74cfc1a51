#!/usr/bin/env bash
# A host killed mid-session (crash_session) leaves a recording that replays the session up to the
# recorder's last write and whose replay says it is unfinished; a file cut in the middle of a
# write (the steps over the closing brackets, or the header's status) is refused with its place.
# Usage: crash_round_trip.sh RUNNER HOST RECORDER MODULE CRASH_SESSION OUT   (RUNNER: "" natively, wine)
set -u
runner=$1 host=$2 recorder=$3 module=$4 program=$5 out=$6
. "$(dirname "$0")/common.sh"
fresh "$out" "$module" "$recorder" conduvia-recorder
run() { ${runner:+"$runner"} "$host" run --stable "$@"; }

env CONDUVIA_MODULE="$out/conduvia-recorder.$ext" CONDUVIA_RECORD="$out/crashed.json" \
    ${runner:+"$runner"} "$program" >"$out/crash.txt" 2>&1
check "the host process was ended mid-session (exit 3)" test $? -eq 3
check "it left the recording" test -s "$out/crashed.json"
check "whose header says it is unfinished" grep -q '"complete": false, "unfinished": true' "$out/crashed.json"
check "it holds the session up to the last idle tick" grep -q '"at": 90, "do": "idle", "run": true' "$out/crashed.json"
check "and not the call after the last write" test "$(grep -c '"do": "read", "claim": "main", "id": 0}' "$out/crashed.json")" -eq 0

run --script "$out/crashed.json" --report "$out/crashed.html" "$module" >"$out/replay.txt" 2>&1
check "the left recording replays clean (exit 0)" test $? -eq 0
check "the replay checked the expectations it holds" grep -Eq '== exit status 0: [0-9]{2,} expectations passed' "$out/replay.txt"
check "the report says the recording is unfinished" grep -q 'note *the recording is unfinished' "$out/replay.txt"
check "and so does the page" grep -q 'the recording is unfinished' "$out/crashed.html"

# What a crash in the middle of the next write leaves: the first k bytes of it over the closing
# brackets, the rest of them behind; and the unload's status half over the unfinished one.
python3 - "$out/crashed.json" "$out" >"$out/cuts.txt" <<'PY'
import sys
text = open(sys.argv[1]).read()
closing = "\n  ]\n}\n"
assert text.endswith(closing)
steps = text[: -len(closing)]
chunk = ',\n    {"at": 95, "do": "read", "claim": "main", "id": 0}' + closing
for k in (1, 3, 5, 6, 20, len(chunk) - 2):  # up to the last bracket; the newline after it holds nothing
    open(f"{sys.argv[2]}/cut-{k}.json", "w").write(steps + chunk[:k] + closing[k:])
    print(f"cut-{k}")
settled = '"complete": true'
at = text.index('"complete": false, "unfinished": true')
for k in (13, len(settled)):
    open(f"{sys.argv[2]}/cut-status-{k}.json", "w").write(text[:at] + settled[:k] + text[at + k:])
    print(f"cut-status-{k}")
PY
for cut in $(cat "$out/cuts.txt"); do
    run --script "$out/$cut.json" "$module" >"$out/$cut.txt" 2>&1
    status=$?
    check "$cut: a write cut in the middle is refused as a bad file (exit 2)" test $status -eq 2
    check "$cut: the refusal names the file and the place" grep -Eq "$cut.json.*(line|byte|column|offset) [0-9]+" "$out/$cut.txt"
done
finish
