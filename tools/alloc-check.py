#!/usr/bin/env python3
"""Lists every raw allocation of the engine whose result is used without a check.

A refused allocation hands back null; inside the engine it must become std::bad_alloc (or a
failure the caller reports) before anything reads or writes through it. This reads every call of
the engine's allocation routines (Code_Alloc, Code_Realloc, VL_ALLOC and its kin, malloc, calloc,
realloc) in the engine's folders and takes a site as checked when:
  - the result goes straight into MemoryManager_Required (which throws std::bad_alloc), or
  - the statement returns the result to the caller (who checks it), or
  - the variable it is stored in is tested against null within the next few lines, or
  - the statement, or the line above it, carries a comment `alloc-checked: <why>` (a site the
    pattern cannot see: the result handed to a routine that tests it, a destination that copes).
Anything else is printed as FILE:LINE and the script exits 1.
Usage: alloc-check.py [SOURCE_ROOT]
"""
import os
import re
import sys

FOLDERS = ("Files", "QnAL", "Platform", "host", "Win32")
# The allocator's own definitions, which hand the result back to their callers.
SKIPPED_FILES = {os.path.join("Platform", "MemoryManager.cpp"), os.path.join("Platform", "MemoryManager.h")}
CALL = re.compile(
    r"(?<![A-Za-z0-9_>.])(?:std::)?(Code_Alloc|Code_Realloc|VL_ALLOC|VL_ALLOC_RAW|VL_ALLOC_ARRAY|VL_REALLOC|"
    r"VL_REALLOC_WITH_ROOM|VL_STRDUP|malloc|calloc|realloc|strdup)\s*\(")
LOOKAHEAD = 8  # lines after the statement in which the test must come


def strip_comment(line):
    at = line.find("//")
    return line if at < 0 else line[:at]


def statement(lines, index):
    """The statement holding lines[index]: its text and the index of its last line."""
    text = strip_comment(lines[index])
    end = index
    depth = text.count("(") - text.count(")")
    while (depth > 0 or not re.search(r"[;{]\s*$", text.rstrip())) and end + 1 < len(lines) and end - index < 6:
        end += 1
        more = strip_comment(lines[end])
        depth += more.count("(") - more.count(")")
        text += " " + more
    return text, end


def target_of(text, call_at):
    """The lvalue the allocation is stored in, or None."""
    before = text[:call_at]
    match = re.search(r"([A-Za-z_][A-Za-z0-9_]*(?:(?:->|\.)[A-Za-z_][A-Za-z0-9_]*|\[[^\]]*\])*|\*\s*[A-Za-z_][A-Za-z0-9_]*)"
                      r"\s*=(?!=)(?:[^=;]|(?<=[<>!=])=|=(?==))*$", before)
    if not match:
        return None
    name = match.group(1).replace(" ", "")
    # `auto* name =` or `T* name =` declares name; only `*name =` at the start stores through it.
    if name.startswith("*") and re.search(r"[A-Za-z0-9_>]\s*$", before[:match.start(1)]):
        name = name[1:]
    return name


def tested(name, text):
    n = re.escape(name)
    if name.startswith("*"):
        n = r"(?:\(\s*" + re.escape(name) + r"\s*\)|" + re.escape(name) + r")"
    patterns = (
        n + r"\s*(?:==|!=)\s*(?:nullptr|NULL|0)\b",
        r"(?:nullptr|NULL)\s*(?:==|!=)\s*" + n + r"(?![A-Za-z0-9_])",
        r"!\s*" + n + r"(?![A-Za-z0-9_\[.>-])",
        r"\bif\s*\(\s*" + n + r"\s*\)",
        n + r"\s*(?:\?|&&|\|\|)",
        r"(?:&&|\|\|)\s*" + n + r"\s*[);]",
        r"MemoryManager_Required\s*\(\s*" + n + r"\s*\)",
    )
    return any(re.search(p, text) for p in patterns)


def check_file(root, relative):
    path = os.path.join(root, relative)
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    found = []
    for i, line in enumerate(lines):
        code = strip_comment(line)
        if code.lstrip().startswith("#") or code.lstrip().startswith("*"):
            continue
        match = CALL.search(code)
        if not match:
            continue
        start = i
        while start > 0 and start > i - 3 and not re.search(r"[;{}]\s*$", strip_comment(lines[start - 1]).rstrip()) \
                and strip_comment(lines[start - 1]).strip() and not strip_comment(lines[start - 1]).lstrip().startswith("#"):
            start -= 1
        text, end = statement(lines, start)
        raw = "\n".join(lines[max(i - 1, 0):end + 1])
        if "alloc-checked:" in raw:
            continue
        call_at = text.find(match.group(0))
        if call_at < 0:
            call_at = 0
        prefix = text[:call_at]
        if "MemoryManager_Required(" in prefix:
            continue
        # `if (T* name = alloc(...))` tests it in the condition.
        if re.search(r"\bif\s*\(\s*[A-Za-z_][A-Za-z0-9_:<>]*\s*\*\s*[A-Za-z_][A-Za-z0-9_]*\s*=\s*$", prefix):
            continue
        if re.match(r"\s*return\b", text) or re.search(r"\{\s*return\b[^;]*$", prefix):
            continue
        # A routine's own signature (a wrapper declared or defined by that name).
        if re.match(r"\s*[A-Za-z_][A-Za-z0-9_:<>*& ]*\s+\**(?:Code_Alloc|Code_Realloc)\s*\(", text):
            continue
        name = target_of(text, call_at)
        if name is not None:
            # What follows the call's closing parenthesis: the tail of the statement (a test on the
            # same line) and the next lines. The call's own arguments test nothing of its result.
            depth, close = 0, len(text)
            for j in range(call_at + len(match.group(0)) - 1, len(text)):
                if text[j] == "(":
                    depth += 1
                elif text[j] == ")":
                    depth -= 1
                    if depth == 0:
                        close = j + 1
                        break
            rest = text[close:] + " " + " ".join(strip_comment(l) for l in lines[end + 1:end + 1 + LOOKAHEAD])
            if tested(name, rest):
                continue
        found.append("%s:%d: %s" % (relative, i + 1, line.strip()))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".cc", ".hpp")):
                    continue
                relative = os.path.relpath(os.path.join(base, name), root)
                if relative in SKIPPED_FILES:
                    continue
                found += check_file(root, relative)
    if found:
        print("alloc-check: %d allocation results used without a check for null:" % len(found))
        for line in sorted(found):
            print("  " + line)
        print("Test the result (or hand it to MemoryManager_Required, which throws std::bad_alloc), or mark a site"
              " whose destination copes with `// alloc-checked: <why>`.")
        return 1
    print("alloc-check: every raw allocation's result is checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
