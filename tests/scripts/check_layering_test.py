#!/usr/bin/env python3
"""scripts/check-layering against a small tree (tests/fixtures/layering): the tree as committed
passes; each case breaks one rule with one edit and must fail naming the file, line and rule.

Usage: check_layering_test.py REPO_ROOT CXX_COMPILER
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

# name, file to edit, text appended to it, expected "file:line", expected rule
CASES = [
    ("lower layer includes an upper one", "src/util/text.h", '#include "platform/files.h"\n',
     "src/util/text.h:7", "lower never includes upper"),
    ("pdf-engine includes from src/", "pdf-engine/src/core/object.cc", '#include "util/text.h"\n',
     "pdf-engine/src/core/object.cc:3", "pdf-engine includes nothing from src/"),
    ("engine core includes its document layer", "pdf-engine/src/core/object.cc", '#include "pdf_engine/open.h"\n',
     "pdf-engine/src/core/object.cc:3", "lower never includes upper"),
    ("another engine library's private header", "pdf-engine/src/document/open.cc",
     '#include "core/internal.h"\n',
     "pdf-engine/src/document/open.cc:6", "a private header is its own library's"),
    ("lower library that is no dependency", "src/document/document.cc", '#include "platform/files.h"\n',
     "src/document/document.cc:4", "includes follow the CMake dependencies"),
    ("a dependency's private dependency", "src/cli/main.cc", '#include "util/text.h"\n',
     "src/cli/main.cc:6", "includes follow the CMake dependencies"),
    ("CMake dependency on an upper layer", "src/util/CMakeLists.txt",
     "target_link_libraries(vostrel_util PRIVATE vostrel_platform)\n",
     "src/util/CMakeLists.txt:2", "lower never includes upper"),
    ("pdf-engine library linking src/", "pdf-engine/CMakeLists.txt",
     "target_link_libraries(nurvi_pdf_core PRIVATE vostrel_util)\n",
     "pdf-engine/CMakeLists.txt:17", "pdf-engine depends on nothing in src/"),
    ("one folder, two libraries", "src/platform/CMakeLists.txt",
     "target_sources(vostrel_platform PRIVATE ../util/extra.cc)\n",
     "src/util:1", "one folder, one library"),
    ("library outside the layer table", "src/cli/CMakeLists.txt", "",
     "src/gadgets/CMakeLists.txt:1", "every library has a layer"),
    ("header that does not compile on its own", "src/document/document.h",
     "inline std::vector<int> empty() { return {}; }\n",
     "src/document/document.h:1", "each public header compiles on its own"),
    ("header without an include guard", "pdf-engine/include/core/pdf_engine/object.h",
     "",
     "pdf-engine/include/core/pdf_engine/object.h:1", "each public header compiles on its own"),
]


def run(root, checker, build):
    argv = [sys.executable, checker, "--root", root, "--jobs", "2"] + (["--build", build] if build else [])
    return subprocess.run(argv, capture_output=True, text=True)


def write_compile_commands(root, build, cxx):
    entries = []
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            if name.endswith(".cc"):
                path = os.path.join(dirpath, name)
                includes = [f"-I{root}/src", f"-I{root}/pdf-engine/include/core",
                            f"-I{root}/pdf-engine/include/document", f"-I{root}/pdf-engine/src"]
                entries.append({"directory": build, "file": path,
                                "command": " ".join([cxx, "-std=c++20"] + includes + ["-o", "x.o", "-c", path])})
    with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f)


def main():
    repo, cxx = sys.argv[1], sys.argv[2]
    checker = os.path.join(repo, "scripts", "check-layering")
    fixture = os.path.join(repo, "tests", "fixtures", "layering")
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        build = os.path.join(tmp, "build")

        def fresh():
            shutil.rmtree(root, ignore_errors=True)
            shutil.copytree(fixture, root)
            os.makedirs(build, exist_ok=True)
            write_compile_commands(root, build, cxx)

        fresh()
        clean = run(root, checker, build)
        if clean.returncode != 0:
            print(f"FAIL the committed tree: exit {clean.returncode}\n{clean.stdout}{clean.stderr}")
            failures += 1

        for name, path, text, where, rule in CASES:
            fresh()
            target = os.path.join(root, path)
            with open(target, "a", encoding="utf-8") as f:
                f.write(text)
            if name == "library outside the layer table":
                os.makedirs(os.path.join(root, "src", "gadgets"))
                with open(os.path.join(root, "src", "gadgets", "CMakeLists.txt"), "w", encoding="utf-8") as f:
                    f.write("vostrel_library(vostrel_gadgets SOURCES gadget.cc)\n")
                open(os.path.join(root, "src", "gadgets", "gadget.cc"), "w").close()
            if name == "one folder, two libraries":
                open(os.path.join(root, "src", "util", "extra.cc"), "w").close()
            if name == "header without an include guard":
                with open(target, encoding="utf-8") as f:
                    body = f.read().replace("#pragma once\n", "")
                with open(target, "w", encoding="utf-8") as f:
                    f.write(body)
            result = run(root, checker, build if "compile" in rule else None)
            wanted = [l for l in result.stdout.splitlines() if l.startswith(where + ":") and rule in l]
            if result.returncode != 1 or not wanted:
                print(f"FAIL {name}: exit {result.returncode}, wanted '{where}: ... [{rule}]'\n"
                      f"{result.stdout}{result.stderr}")
                failures += 1
            else:
                print(f"ok   {name}: {wanted[0]}")
    print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
