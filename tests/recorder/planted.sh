#!/usr/bin/env bash
# A clean recording replayed against conduvia-planted (the recorder's sources built to leave out
# the first observer call that carries one identifier, the real module beside it) fails at the
# step whose expect step misses that call, and names it, nested steps by their path.
# Usage: planted.sh RUNNER HOST PLANTED MODULE RECORDING ID NESTED OUT
#   (RUNNER: "" natively, wine for Windows; NESTED: 1 when the call left out is inside an observer call)
set -u
runner=$1 host=$2 planted=$3 module=$4 recording=$5 id=$6 nested=$7 out=$8
. "$(dirname "$0")/common.sh"
fresh "$out" "$module" "$planted" conduvia-planted
cp "$recording" "$out/clean.json"
# Where the replay must first differ: the first expect step, in the order the steps run, whose
# observer calls include a change of the identifier; the step it checks by its path.
python3 - "$out/clean.json" "$id" >"$out/expected.txt" <<'PY'
import json, sys
name, wanted = sys.argv[1], int(sys.argv[2])
def walk(steps, pointer, around):
    acted = None
    for i, step in enumerate(steps):
        if step["do"] != "expect":
            acted = f'{around}step {i} ("{step["do"]}" at {step["at"]})'
            continue
        heard = step.get("heard", {})
        # Calls made inside an observer call run before the expect step of the step around them.
        for inside in step.get("inside", []):
            walk(inside["steps"], f'{pointer}/{i}/inside/{step["inside"].index(inside)}/steps',
                 f'{acted}, inside the observer call {inside["call"]} of it, ')
        if "observer" not in heard and wanted in heard.get("ids", []):
            print(f"{acted}, at {name}: {pointer}/{i}")
            sys.exit(0)
walk(json.load(open(sys.argv[1]))["steps"], "/steps", "")
sys.exit(1)
PY
check "the recording has a change of $id to leave out" test $? -eq 0
check "that change is heard inside an observer call: $nested" \
    test "$(grep -c 'inside the observer call' "$out/expected.txt")" -eq "$nested"
env CONDUVIA_RECORD="$out/planted-recording.json" \
    ${runner:+"$runner"} "$host" run --stable --script "$out/clean.json" "$out/conduvia-planted.$ext" \
    >"$out/replay.txt" 2>&1
check "the replay against the planted module fails (exit 1)" test $? -eq 1
check "it names the step of the difference: $(cat "$out/expected.txt")" \
    grep -qF "differs from the recording first after $(cat "$out/expected.txt"): heard" "$out/replay.txt"
check "the difference shows both sides" grep -q 'differs from the recording first after .*: recorded .*, found ' "$out/replay.txt"
finish
