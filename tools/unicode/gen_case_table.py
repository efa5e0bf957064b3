#!/usr/bin/env python3
"""Writes Files/Code/Code_UTF8_CaseTable.h: the simple case mappings of the Basic Multilingual
Plane as runs, so that the engine's string case mapping never depends on the machine's locale.

A run {first, last, stride, delta} maps every code point first, first + stride, ... last to itself
plus delta. The runs of each table are sorted and do not overlap. The mappings are Unicode's simple
(one code point to one code point) mappings, taken from the Python build's Unicode database.

Usage: python3 tools/unicode/gen_case_table.py > Files/Code/Code_UTF8_CaseTable.h
"""
import sys
import unicodedata


def simple_lower(c):
    ch = chr(c)
    if c == 0x130:  # its full mapping is two code points; the simple one is plain i
        return 0x69
    low = ch.lower()
    return ord(low) if len(low) == 1 and low != ch else None


def simple_upper(c):
    ch = chr(c)
    up = ch.upper()
    if len(up) == 1 and up != ch:
        return ord(up)
    if len(up) > 1:
        # Letters whose full upper case is two code points (Greek with iota subscript) have
        # their title case as simple upper case.
        title = ch.title()
        if len(title) == 1 and title != ch:
            return ord(title)
    return None


def runs(mapping_of):
    m = {}
    for c in range(0x10000):
        if 0xD800 <= c < 0xE000:
            continue
        r = mapping_of(c)
        if r is not None:
            m[c] = r
    keys = sorted(m)
    out = []
    i = 0
    while i < len(keys):
        c = keys[i]
        d = m[c] - c
        best = None
        for stride in (1, 2):
            last = c
            while last + stride in m and m[last + stride] - (last + stride) == d:
                last += stride
            count = (last - c) // stride + 1
            if best is None or count > best[1]:
                best = (stride, count, last)
        stride, count, last = best
        if count == 1:
            stride = 1
        out.append((c, last, stride, d))
        covered = set(range(c, last + 1, stride))
        while i < len(keys) and keys[i] in covered:
            i += 1
    got = {}
    for a, b, s, d in out:
        for c in range(a, b + 1, s):
            got[c] = c + d
    assert got == m, "runs must reproduce the mapping exactly"
    spans = sorted(out)
    assert all(y[0] > x[1] for x, y in zip(spans, spans[1:])), "runs must not overlap"
    return out


def emit(name, rs):
    print(f"constexpr CaseRun {name}[] = {{")
    for a, b, s, d in rs:
        print(f"    {{0x{a:04X}, 0x{b:04X}, {s}, {d}}},")
    print("};")


def main():
    print("// Code_UTF8_CaseTable: simple case mappings of the Basic Multilingual Plane (Unicode "
          f"{unicodedata.unidata_version}),")
    print("// written by tools/unicode/gen_case_table.py; do not edit by hand.")
    print("//")
    print("// A run maps first, first + stride, ... last to the code point plus delta. Runs are sorted by")
    print("// first and do not overlap, so a binary search over first finds the only candidate run.")
    print("#pragma once")
    print()
    print("#include <cstdint>")
    print()
    print("struct CaseRun {")
    print("  uint16_t first;")
    print("  uint16_t last;")
    print("  uint8_t stride;")
    print("  int32_t delta;")
    print("};")
    print()
    emit("kCaseToLowerRuns", runs(simple_lower))
    print()
    emit("kCaseToUpperRuns", runs(simple_upper))


if __name__ == "__main__":
    sys.exit(main())
