#!/usr/bin/env python3
"""Checks mixer and script files, the event lines of conduvia-host run --json and the object of
inspect --json, against the JSON Schemas beside this file.

usage: validate.py FILE...   (a name ending in mixer.json is a mixer file, one ending in
                              inspect.json what inspect --json printed, one ending in .jsonl
                              holds events, one a line; any other is a script file)
       validate.py --reject FILE...   every file must fail its schema (the schemas catch mistakes;
                              an events file fails when any of its lines does)
"""
import json
import pathlib
import sys

import jsonschema

HERE = pathlib.Path(__file__).resolve().parent


def schema_for(path):
    name = "mixer" if path.name.endswith("mixer.json") else "inspect" if path.name.endswith("inspect.json") \
        else "events" if path.suffix == ".jsonl" else "script"
    schema = json.loads((HERE / f"{name}.schema.json").read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return name, jsonschema.Draft202012Validator(schema)


def main(arguments):
    reject = arguments[:1] == ["--reject"]
    files = [pathlib.Path(a) for a in (arguments[1:] if reject else arguments)]
    if not files:
        print(__doc__, file=sys.stderr)
        return 2
    failures = 0
    for path in files:
        name, validator = schema_for(path)
        documents = [json.loads(line) for line in path.read_text().splitlines()] if name == "events" else \
            [json.loads(path.read_text())]
        if not documents:
            print(f"{path}: no events", file=sys.stderr)
            failures += 1
        errors = [e for d in documents for e in sorted(validator.iter_errors(d), key=lambda e: list(e.path))]
        if reject and not errors:
            print(f"{path}: the {name} schema accepts it, but it is wrong", file=sys.stderr)
            failures += 1
        for error in [] if reject else errors:
            place = "/" + "/".join(str(p) for p in error.path)
            print(f"{path}: {place}: {error.message}", file=sys.stderr)
            failures += 1
        print(f"{path}: {'rejected' if reject and errors else 'valid' if not errors else 'invalid'} ({name})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
