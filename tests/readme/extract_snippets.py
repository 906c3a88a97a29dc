#!/usr/bin/env python3
"""Writes every ```cpp block of a Markdown file out as a C++ source file, so
that the build compiles each one with the headers it names.

The HTML comment lines right above a block say what the block is:

  <!-- package: NAME.cpp -->          a whole program (as the package test
  <!-- compile: program -->            takes it): compiled and linked
  <!-- compile: declarations -->       code at namespace scope: compiled
  <!-- compile: statements(PARAMS) --> the #include lines at the top stay at
                                       file scope, the rest is the body of a
                                       function taking PARAMS: compiled
  <!-- given: DECLARATION -->          (any number, with declarations or
                                       statements) a declaration the block
                                       takes for granted, placed after its
                                       #include lines

A ```cpp block without one of the first four is an error: no block goes
uncompiled. The generated files carry #line directives, so a compiler
message names the line of the Markdown file.

  extract_snippets.py README.md OUT_DIR   prints one line per block:
                                          "program NAME" or "object NAME"
"""
import os
import re
import sys

MARKER = re.compile(r"^<!--\s*(.*?)\s*-->\s*$")


def fail(path, line, message):
    sys.stderr.write(f"{path}:{line}: {message}\n")
    sys.exit(1)


def blocks(path):
    """(fence line number, info string, markers, [(line number, text)])."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("```"):
            i += 1
            continue
        info = line[3:].strip()
        markers = []
        j = i - 1
        while j >= 0 and MARKER.match(lines[j]):
            markers.insert(0, MARKER.match(lines[j]).group(1))
            j -= 1
        body = []
        k = i + 1
        while k < len(lines) and not lines[k].startswith("```"):
            body.append((k + 1, lines[k]))
            k += 1
        if k == len(lines):
            fail(path, i + 1, "a fenced block that is never closed")
        yield i + 1, info, markers, body
        i = k + 1


def line_directive(number, path):
    return f'#line {number} "{path}"\n'


def render(path, index, fence, markers, body):
    """(kind, source text) for one ```cpp block."""
    kind = None
    params = ""
    given = []
    for m in markers:
        if re.fullmatch(r"package:\s*\S+\.cpp", m) or m == "compile: program":
            kind = "program"
        elif m == "compile: declarations":
            kind = "declarations"
        elif m.startswith("compile: statements(") and m.endswith(")"):
            kind = "statements"
            params = m[len("compile: statements("):-1]
        elif m.startswith("given:"):
            given.append(m[len("given:"):].strip())
        elif m.startswith("compile:"):
            fail(path, fence, f"unknown marker <!-- {m} -->")
    if kind is None:
        fail(path, fence,
             "a ```cpp block without a marker saying how to compile it: "
             "<!-- compile: program | declarations | statements(PARAMS) --> "
             "on the line above")
    if not body:
        fail(path, fence, "an empty ```cpp block")
    if given and kind == "program":
        fail(path, fence, "<!-- given: ... --> with a whole program")
    out = []
    if kind == "program":
        out.append(line_directive(body[0][0], path))
        out.extend(text + "\n" for _, text in body)
        return "program", "".join(out)
    # The #include lines (and blank lines) at the top stay at file scope.
    head = 0
    while head < len(body) and (body[head][1].startswith("#include") or not body[head][1].strip()):
        head += 1
    if head:
        out.append(line_directive(body[0][0], path))
        out.extend(text + "\n" for _, text in body[:head])
    # What the markers add is reported at the block's first line.
    out.append(line_directive(fence, path))
    out.extend(decl + "\n" for decl in given)
    rest = body[head:]
    if kind == "statements":
        out.append(f"void readmeSnippet{index}({params}) {{\n")
    if rest:
        out.append(line_directive(rest[0][0], path))
        out.extend(text + "\n" for _, text in rest)
    if kind == "statements":
        out.append("}\n")
    return "object", "".join(out)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: extract_snippets.py README.md OUT_DIR\n")
        return 2
    path = os.path.abspath(sys.argv[1])
    out_dir = sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    manifest = []
    for fence, info, markers, body in blocks(path):
        if info.split()[:1] not in (["cpp"], ["c++"], ["C++"]):
            continue
        index = len(manifest) + 1
        kind, text = render(path, index, fence, markers, body)
        name = f"readme_snippet{index}"
        file = os.path.join(out_dir, name + ".cpp")
        old = None
        if os.path.exists(file):
            with open(file, encoding="utf-8") as f:
                old = f.read()
        if old != text:  # an unchanged block is not built again
            with open(file, "w", encoding="utf-8") as f:
                f.write(text)
        manifest.append(f"{kind} {name}")
    if not manifest:
        fail(path, 1, "no ```cpp block found")
    made = {entry.split()[1] + ".cpp" for entry in manifest}
    for stale in os.listdir(out_dir):  # blocks that are gone
        if stale.startswith("readme_snippet") and stale not in made:
            os.remove(os.path.join(out_dir, stale))
    print("\n".join(manifest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
