#!/usr/bin/env python3
"""Writes the guide's compiled snippets out as files, so that the build compiles and runs them as
they stand in the guide.

usage: extract_snippets.py GUIDE OUT_DIR NAME...

A snippet is the fenced block that follows a line "<!-- compiled: NAME -->"; blocks with the same
NAME are joined in order. Every NAME given must have at least one block, and every marked NAME
must be given, so that neither a snippet nor its test can go without the other.
"""
import pathlib
import re
import sys


def main(guide, out_dir, names):
    lines = pathlib.Path(guide).read_text(encoding="utf-8").splitlines()
    snippets = {}
    i = 0
    while i < len(lines):
        marker = re.fullmatch(r"<!-- compiled: (\S+) -->", lines[i].strip())
        i += 1
        if not marker:
            continue
        if i >= len(lines) or not lines[i].startswith("```"):
            sys.exit(f"{guide}:{i}: the marker for {marker[1]} is not followed by a fenced block")
        start = i + 1
        end = next((j for j in range(start, len(lines)) if lines[j].startswith("```")), None)
        if end is None:
            sys.exit(f"{guide}:{start}: the block for {marker[1]} never ends")
        snippets.setdefault(marker[1], []).extend(
            [f'#line {start + 1} "{pathlib.Path(guide).name}"'] + lines[start:end])
        i = end + 1
    missing = sorted(set(names) - set(snippets))
    unknown = sorted(set(snippets) - set(names))
    if missing or unknown:
        sys.exit(f"{guide}: snippets the build expects but the guide lacks: {missing}; "
                 f"marked in the guide but not built: {unknown}")
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for name, text in snippets.items():
        path = out / name
        content = "\n".join(text) + "\n"
        if not path.exists() or path.read_text(encoding="utf-8") != content:
            path.write_text(content, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
