#!/usr/bin/env python3
"""The folders form a one-way chain: a source may include headers of its own folder and of folders
before it, never after, nor of another folder of its own layer (the drivers cli, python and mpi
know nothing of each other but that qelcu_mesh_mpi takes qelcu_mesh's command line). Prints each
include that breaks the chain; exit 1 when any does.

usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

# In chain order; folders on one line are one layer. arrays and random use each other.
CHAIN = [
    ["hostrt"],
    ["math"],
    ["arrays", "random"],
    ["io"],
    ["fields"],
    ["levelset"],
    ["weld"],
    ["cubes"],
    ["run"],
    ["cli", "python"],
    ["mpi"],
]
MUTUAL = {"arrays", "random"}
RANK = {folder: i for i, layer in enumerate(CHAIN) for folder in layer}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def main():
    root = os.path.abspath(sys.argv[1])
    bad = []
    for folder, rank in RANK.items():
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if not name.endswith((".hpp", ".cpp", ".cu", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, errors="replace") as f:
                    for line_no, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        # Relative to the file, or to the source root (the include path).
                        for base in (dirpath, root):
                            target = os.path.normpath(os.path.join(base, m.group(1)))
                            if os.path.exists(target):
                                break
                        top = os.path.relpath(target, root).split(os.sep)[0]
                        other = RANK.get(top, -1)
                        sibling = other == rank and top != folder and not {top, folder} <= MUTUAL
                        if other > rank or sibling:
                            why = "comes later in the chain" if other > rank else "is a sibling"
                            bad.append(f"{os.path.relpath(path, root)}:{line_no}: {folder} includes "
                                       f"{os.path.relpath(target, root)} ({top} {why})")
    for b in bad:
        print(b)
    print(f"{len(bad)} includes break the folder chain")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
