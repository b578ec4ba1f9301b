#!/usr/bin/env python3
"""Writes vault/scripts/cctlds.txt, the registration suffixes that DomainOfURL uses.

Run once by hand when the list is to be refreshed, never by the build: the list
decides which logins are offered on which sites, so it changes only in a
reviewed commit. (Logins are matched by a key made again from their stored
address, so a new list never strands a stored login.)

Source: Debian's public suffix data (package publicsuffix), both its sections:
the registries' suffixes and the hosting domains under which people register
their own sites (github.io, blogspot.com, ...). Kept: every rule of two or more
labels; a wildcard rule ("*.kobe.jp") is written ".*.kobe.jp", an exception
rule ("!city.kobe.jp") "!.city.kobe.jp". Single-label rules are left out: a
host with no listed suffix keeps its last two labels anyway.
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


def rules(lines):
    inside = False
    for raw in lines:
        line = raw.strip()
        if line.startswith("// ===BEGIN ICANN DOMAINS===") or line.startswith("// ===BEGIN PRIVATE DOMAINS==="):
            inside = True
            continue
        if line.startswith("// ===END ICANN DOMAINS===") or line.startswith("// ===END PRIVATE DOMAINS==="):
            inside = False
            continue
        if not inside or not line or line.startswith("//"):
            continue
        yield line.split()[0]


def entry_of(rule: str):
    prefix = ""
    if rule.startswith("!"):
        prefix, rule = "!", rule[1:]
    labels = rule.split(".")
    if len(labels) < 2 or any(not label for label in labels):
        return None
    if any("*" in label for label in labels[1:]) or (labels[0] != "*" and "*" in labels[0]):
        return None
    if prefix and labels[0] == "*":
        return None
    return prefix + "." + ".".join(label if label == "*" else to_ascii(label) for label in labels)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--target", default=str(DEFAULT_TARGET))
    args = parser.parse_args()

    text = pathlib.Path(args.source).read_text(encoding="utf-8")
    entries = {entry for entry in map(entry_of, rules(text.splitlines())) if entry}
    if not entries:
        print("no rules found in " + args.source, file=sys.stderr)
        return 1

    body = "".join(entry + "\r\n" for entry in sorted(entries))
    pathlib.Path(args.target).write_bytes(body.encode("ascii"))
    print(f"{len(entries)} entries written to {args.target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
