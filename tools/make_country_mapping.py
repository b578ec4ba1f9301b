#!/usr/bin/env python3
"""Writes vault/scripts/CountryMapping.json, the country table of identity forms.

Run once by hand when the table is to be refreshed, never by the build: stored
identities keep the country code, and the forms show the first spelling.

Source: ISO 3166-1 from Debian's iso-codes package (LGPL-2.1+).
Format: one object; member names are lower-case alpha-2 codes, values are the
country's spellings, the display name first (the short common name where ISO
gives one, else its name), then the ISO name and official name when they differ.
"""
import argparse
import json
import pathlib
import sys

DEFAULT_SOURCE = "/usr/share/iso-codes/json/iso_3166-1.json"
DEFAULT_TARGET = pathlib.Path(__file__).resolve().parent.parent / "vault" / "scripts" / "CountryMapping.json"


def spellings(entry):
    names = []
    for key in ("common_name", "name", "official_name"):
        value = entry.get(key)
        if value and value not in names:
            names.append(value)
    return names


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--target", default=str(DEFAULT_TARGET))
    args = parser.parse_args()

    entries = json.loads(pathlib.Path(args.source).read_text(encoding="utf-8"))["3166-1"]
    table = {e["alpha_2"].lower(): spellings(e) for e in sorted(entries, key=lambda e: e["alpha_2"])}
    lines = [f"  {json.dumps(code)}: {json.dumps(names, ensure_ascii=False)}" for code, names in table.items()]
    text = "{\n" + ",\n".join(lines) + "\n}\n"
    pathlib.Path(args.target).write_text(text, encoding="utf-8")
    print(f"{len(table)} countries written to {args.target}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
