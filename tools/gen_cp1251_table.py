#!/usr/bin/env python3
"""Writes net/cp1251_table.inc, the Windows-1251 conversion tables of the codec.

Input: a best-fit table file in the layout of cp1251-bestfit.txt ("MBTABLE 256"
rows "0xBB<TAB>0xUUUU", then "WCTABLE 640" rows "0xUUUU<TAB>0xBB"; '#' lines are
comments), whose rows come from the Unicode Consortium's bestfit1251.txt.

Usage: python3 tools/gen_cp1251_table.py <cp1251-bestfit.txt> > net/cp1251_table.inc
"""

import sys


def parse(path):
    sections = {}
    current = None
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if fields[0] in ("MBTABLE", "WCTABLE"):
                current = fields[0]
                sections[current] = (int(fields[1]), [])
                continue
            if current is None or len(fields) != 2:
                sys.exit(f"{path}:{number}: unexpected line {line!r}")
            sections[current][1].append((int(fields[0], 16), int(fields[1], 16)))
    for name in ("MBTABLE", "WCTABLE"):
        if name not in sections:
            sys.exit(f"{path}: no {name} section")
        declared, rows = sections[name]
        if declared != len(rows):
            sys.exit(f"{path}: {name} declares {declared} rows but holds {len(rows)}")
    return sections["MBTABLE"][1], sections["WCTABLE"][1]


def check(mb_rows, wc_rows):
    if [byte for byte, _ in mb_rows] != list(range(256)):
        sys.exit("MBTABLE must list every byte 0x00..0xFF once, in order")
    codes = [code for code, _ in wc_rows]
    if codes != sorted(set(codes)):
        sys.exit("WCTABLE must be strictly ascending (the codec searches it by halves)")
    if any(code > 0xFFFF for code in codes) or any(b > 0xFF for _, b in wc_rows):
        sys.exit("WCTABLE holds a value out of range")
    wc = dict(wc_rows)
    for byte, code in mb_rows:
        if wc.get(code) != byte:
            sys.exit(f"byte 0x{byte:02x} -> U+{code:04X} does not convert back")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    mb_rows, wc_rows = parse(sys.argv[1])
    check(mb_rows, wc_rows)
    best_fit = len(wc_rows) - len(mb_rows)
    out = [
        "// Windows-1251 conversion tables, included by codec.cpp. Generated; do not edit.",
        "// Made by tools/gen_cp1251_table.py from cp1251-bestfit.txt, whose rows are the",
        "// Unicode Consortium's bestfit1251.txt (Microsoft's Windows code page 1251 table",
        "// with best fit). Regenerate with:",
        "//   python3 tools/gen_cp1251_table.py cp1251-bestfit.txt > net/cp1251_table.inc",
        "",
        "// Every byte 0x00..0xFF and the UTF-16 code unit it stands for.",
        "constexpr std::array<char16_t, 256> Cp1251ToUnicode = {",
    ]
    for start in range(0, 256, 8):
        chunk = ", ".join(f"0x{code:04X}" for _, code in mb_rows[start:start + 8])
        out.append(f"    {chunk},")
    out += [
        "};",
        "",
        f"// Code point -> byte, ascending by code point: the {len(mb_rows)} exact rows and",
        f"// {best_fit} best-fit rows. A code point not listed converts to '?'.",
        "struct Cp1251Row {",
        "  char16_t unicode;",
        "  unsigned char byte;",
        "};",
        f"constexpr std::array<Cp1251Row, {len(wc_rows)}> UnicodeToCp1251 = {{{{",
    ]
    for start in range(0, len(wc_rows), 6):
        chunk = ", ".join(f"{{0x{code:04X}, 0x{byte:02X}}}" for code, byte in wc_rows[start:start + 6])
        out.append(f"    {chunk},")
    out.append("}};")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
