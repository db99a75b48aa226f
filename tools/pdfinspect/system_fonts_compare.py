#!/usr/bin/env python3
"""Compares `pdfinspect system-fonts` with `fc-list : family file index`.

    tools/pdfinspect/system_fonts_compare.py PDFINSPECT

Only the TrueType and OpenType files (.ttf .ttc .otf .otc) that fontconfig
lists count, and only their faces (named instances of variable fonts,
index 65536 and above, are left out). Every such face must be listed by
pdfinspect, and each face's names must share a family with fontconfig's
family list of that face. Prints the differences and a summary line; exit
status 1 when any face is missing or its names differ, 2 when a tool is
missing.
"""

import os
import shutil
import subprocess
import sys

EXTENSIONS = (".ttf", ".ttc", ".otf", ".otc", ".TTF", ".TTC", ".OTF", ".OTC")


def fc_faces():
    out = subprocess.run(["fc-list", ":", "family", "file", "index"], capture_output=True, text=True,
                         check=True).stdout
    faces = {}
    for line in out.splitlines():
        path, _, rest = line.partition(": ")
        if not path.endswith(EXTENSIONS):
            continue
        family, _, index = rest.rpartition(":index=")
        idx = int(index)
        if idx >= 65536:
            continue
        faces[(os.path.realpath(path), idx)] = set(family.replace("\\-", "-").split(","))
    return faces


def our_faces(pdfinspect):
    out = subprocess.run([pdfinspect, "system-fonts"], capture_output=True, text=True, check=True).stdout
    faces = {}
    for line in out.splitlines():
        fields = line.split("\t")
        path, index, families = fields[1], int(fields[2].split("=")[1]), fields[3]
        faces[(os.path.realpath(path), index)] = set(families.split(","))
    return faces


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if shutil.which("fc-list") is None:
        print("fc-list is not installed", file=sys.stderr)
        return 2
    theirs = fc_faces()
    ours = our_faces(sys.argv[1])
    bad = 0
    for key, names in sorted(theirs.items()):
        if key not in ours:
            print(f"missing {key[0]}:{key[1]} {sorted(names)}")
            bad += 1
        elif not (ours[key] & names):
            print(f"names   {key[0]}:{key[1]} ours {sorted(ours[key])} fc-list {sorted(names)}")
            bad += 1
    extra = [k for k in ours if k not in theirs]
    for key in sorted(extra):
        print(f"extra   {key[0]}:{key[1]} {sorted(ours[key])}")
    print(f"{len(theirs)} fontconfig faces, {len(ours)} listed, {bad} differ, {len(extra)} only ours")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
