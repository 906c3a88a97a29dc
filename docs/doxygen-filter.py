#!/usr/bin/env python3
"""Shows a public header to doxygen with its plain comments as documentation.

The headers document their contracts in ordinary // comments, written for a
reader of the header; this filter lets the API reference use the same text
instead of a second copy of it:
  - the paragraph that opens a header describes the file;
  - a block of // lines just above a declaration documents it;
  - a // comment after a member or an enumerator on its line documents that
    member.
A comment block covers the declarations after it up to the next blank line,
as a reader takes it (copies and moves aside). Comments inside function
bodies, closing-brace comments and lint markers are left as they are. Each
header is put on its module's page. The output keeps the input's line
numbers, so doxygen's messages point at the header's own lines.
"""
import os
import re
import sys

LINT = re.compile(r"//\s*NOLINT")
TRAILING = re.compile(r"^(?P<code>[^/\"']*?[;,{}])(?P<gap>\s+)//(?P<text>.*)$")
SPECIAL = re.compile(r"([\\<>&@%#$])")


def escape(text):
    """Comment text as doxygen shows it: no character in it is markup."""
    return SPECIAL.sub(r"\\\1", text)


def filter_lines(lines):
    out = []
    outside = []  # per line: whether it starts outside every function body
    scopes = []  # for each open brace: whether it opens a body (not a scope)
    opening = True  # still in the paragraph that opens the file
    for line in lines:
        stripped = line.strip()
        if opening and stripped.startswith("//"):
            out.append("///" + escape(stripped[2:]) + "\n")
            outside.append(True)
            continue
        if opening and out:
            # The paragraph is the file's: the command goes on its last line.
            out[-1] = out[-1].rstrip("\n") + " @file\n"
        opening = False
        in_body = any(scopes)
        outside.append(not in_body)
        if in_body or LINT.search(line):
            out.append(line)
        elif stripped.startswith("//"):
            indent = line[: len(line) - len(line.lstrip())]
            out.append(indent + "///" + escape(stripped[2:]) + "\n")
        else:
            m = TRAILING.match(line.rstrip("\n"))
            code = m.group("code").lstrip() if m else ""
            if m and not stripped.startswith("}") and not code.startswith(("#", "namespace")):
                out.append(m.group("code") + m.group("gap") + "///<" + escape(m.group("text")) + "\n")
            else:
                out.append(line)
        code = line.split("//")[0]
        is_scope = re.search(r"\b(namespace|class|struct|union|enum)\b", code) is not None
        for ch in code:
            if ch == "{":
                scopes.append(not is_scope)
            elif ch == "}" and scopes:
                scopes.pop()
    hide_std_specialisations(out)
    return group_runs(out, outside)


def hide_std_specialisations(out):
    """Specialisations of std templates (hash, is_error_code_enum) are no
    part of the reference."""
    for i in range(len(out) - 1):
        if out[i].strip() == "template <>" and re.match(r"\s*(struct|class) std::", out[i + 1]):
            out[i] = "/** @cond */ " + out[i]
            for k in range(i + 1, len(out)):
                if out[k].rstrip().endswith("};"):
                    out[k] = out[k].rstrip("\n") + " /** @endcond */\n"
                    break


def opens_scope(out, j):
    """Whether the declaration at line j is a class (after its template
    line): a block above a class documents the class, not its members."""
    first = out[j].split("//")[0]
    if first.lstrip().startswith("template") and j + 1 < len(out):
        first = out[j + 1].split("//")[0]
    return re.search(r"\b(class|struct|union|enum)\b[^;]*$", first) is not None


def group_runs(out, outside):
    """A doc block followed by several declarations documents them all (the
    declarations up to the next blank line, doc block or end of scope): each
    later one is given the block's text too, on its own line."""
    def is_doc(l):
        t = l.strip()
        return t.startswith("///") and not t.startswith("///<") and not t.endswith("@file")

    def ends(m):
        code = out[m].split("//")[0].rstrip()
        return code.endswith((";", "}"))

    # Copies and moves are not what the block above them describes.
    special = re.compile(r"^\s*(~|\w+\((const \w+&|\w+&&)[^)]*\)|\w+& operator=\()")
    i = 0
    n = len(out)
    while i < n:
        if not (outside[i] and is_doc(out[i]) and (i == 0 or not is_doc(out[i - 1]))):
            i += 1
            continue
        j = i
        while j < n and is_doc(out[j]):
            j += 1
        if j >= n or not out[j].strip() or out[j].lstrip().startswith(("/**", "#")) or opens_scope(out, j):
            i = j
            continue
        k = j + 1
        while k < n:
            t = out[k].strip()
            if outside[k] and (not t or is_doc(out[k]) or
                               t.startswith(("}", "#", "public:", "private:", "protected:"))):
                break
            k += 1
        text = " ".join(l.strip()[3:].strip() for l in out[i:j]).replace("*/", "* /")
        for m in range(j + 1, k):
            if outside[m] and out[m].strip() and ends(m - 1) and not special.match(out[m]):
                indent = out[m][: len(out[m]) - len(out[m].lstrip())]
                out[m] = indent + "/** " + text + " */ " + out[m].lstrip()
        i = k
    return out


def module_of(path):
    """The module a header belongs to: the module header itself, one that a
    module header includes directly, or the folder it is in; None for the
    headers of no module (pellam.hpp, Version.hpp)."""
    path = os.path.normpath(path)
    root = path[: path.rindex(os.sep + "pellam" + os.sep) + len(os.sep + "pellam")]
    rel = os.path.relpath(path, root)
    parts = rel.split(os.sep)
    if len(parts) == 1:
        name = parts[0][: -len(".hpp")]
        return name if os.path.isdir(os.path.join(root, name)) else None
    for module_header in sorted(os.listdir(root)):
        if not module_header.endswith(".hpp"):
            continue
        with open(os.path.join(root, module_header), encoding="utf-8") as f:
            if "#include <pellam/" + rel.replace(os.sep, "/") + ">" in f.read():
                name = module_header[: -len(".hpp")]
                if os.path.isdir(os.path.join(root, name)) and name != "pellam":
                    return name
    # A header of Internal/<Sub> that one module's own headers include.
    if parts[0] == "Internal" and len(parts) > 2:
        for name in sorted(os.listdir(root)):
            folder = os.path.join(root, name)
            if name == "Internal" or not os.path.isdir(folder):
                continue
            for header in sorted(os.listdir(folder)):
                if header.endswith(".hpp"):
                    with open(os.path.join(folder, header), encoding="utf-8") as f:
                        if "#include <pellam/" + rel.replace(os.sep, "/") + ">" in f.read():
                            return name
    return parts[0]


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    out = filter_lines(lines)
    module = module_of(path)
    if module and os.path.dirname(os.path.normpath(path)).endswith(os.sep + "pellam"):
        # The module header: its paragraph describes the module's page.
        for i, l in enumerate(out):
            if l.rstrip().endswith("@file"):
                out[i] = l.rstrip()[: -len("@file")] + "@defgroup " + module + " " + module + "\n"
                break
    elif module:
        # Everything the header declares goes on its module's page: each
        # outermost namespace block is wrapped in the group, on the lines of
        # its braces, so that the line numbers stay those of the header.
        depth = 0
        for i, l in enumerate(out):
            code = l.split("//")[0]
            opens_ns = depth == 0 and re.match(r"\s*namespace\s+[\w:]+\s*\{\s*$", code)
            closes_ns = depth == 1 and code.strip() == "}"
            depth += code.count("{") - code.count("}")
            if opens_ns:
                out[i] = l.rstrip("\n") + " /** @addtogroup " + module + " */ /** @{ */\n"
            elif closes_ns and depth == 0:
                out[i] = "/** @} */ " + l
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
