#!/usr/bin/env python3
"""Writes vault/scripts/cctlds.txt, the registration suffixes that DomainOfURL uses.

Run once by hand when the list is to be refreshed, never by the build: stored
location keys depend on this list, so it changes only in a reviewed commit.

Source: the ICANN section of Debian's public suffix data (package publicsuffix).
Kept: rules of two or more labels. Dropped: wildcard and exception rules.
Labels outside ASCII are written in their punycode (xn--) form.
"""
import argparse
import pathlib
import sys

DEFAULT_SOURCE = "/usr/share/publicsuffix/public_suffix_list.dat"
DEFAULT_TARGET = pathlib.Path(__file__).resolve().parent.parent / "vault" / "scripts" / "cctlds.txt"


def to_ascii(label: str) -> str:
    if label.isascii():
        return label.lower()
    return "xn--" + label.encode("punycode").decode("ascii")


def icann_rules(lines):
    inside = False
    for raw in lines:
        line = raw.strip()
        if line.startswith("// ===BEGIN ICANN DOMAINS==="):
            inside = True
            continue
        if line.startswith("// ===END ICANN DOMAINS==="):
            return
        if not inside or not line or line.startswith("//"):
            continue
        yield line.split()[0]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--target", default=str(DEFAULT_TARGET))
    args = parser.parse_args()

    text = pathlib.Path(args.source).read_text(encoding="utf-8")
    entries = set()
    for rule in icann_rules(text.splitlines()):
        if "*" in rule or rule.startswith("!"):
            continue
        labels = rule.split(".")
        if len(labels) < 2 or any(not label for label in labels):
            continue
        entries.add("." + ".".join(to_ascii(label) for label in labels))
    if not entries:
        print("no ICANN rules found in " + args.source, file=sys.stderr)
        return 1

    body = "".join(entry + "\r\n" for entry in sorted(entries))
    pathlib.Path(args.target).write_bytes(body.encode("ascii"))
    print(f"{len(entries)} entries written to {args.target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
