#!/usr/bin/env python3
"""Reads backups and writes the archives the restore tests feed it, with
Python's own tarfile and gzip, never with the program's code.

  backup_archives.py list BACKUP            members of a backup as JSON lines
  backup_archives.py make KIND OUT VAULT [TOP] [OUTSIDE]
"""
import gzip
import hashlib
import io
import json
import os
import sys
import tarfile


def list_backup(path):
    raw = gzip.open(path).read()
    first = raw[:512]
    print(json.dumps({"rawName": first[0:100].rstrip(b"\0").decode(),
                      "magic": first[257:263].decode("latin-1"),
                      "version": first[263:265].decode("latin-1")}))
    with tarfile.open(path, "r:gz") as t:
        for m in t.getmembers():
            data = t.extractfile(m).read() if m.isfile() else b""
            print(json.dumps({"name": m.name, "type": m.type.decode(), "mtime": m.mtime,
                              "mode": m.mode, "size": m.size,
                              "sha": hashlib.sha256(data).hexdigest()}))


def add_vault(t, vault, top):
    """The vault folder under the top folder name, in listing order."""
    t.add(vault, arcname=top, recursive=False)
    for folder, dirs, files in os.walk(vault):
        rel = os.path.relpath(folder, vault)
        base = top if rel == "." else top + "/" + rel.replace(os.sep, "/")
        for d in dirs:
            t.add(os.path.join(folder, d), arcname=base + "/" + d, recursive=False)
        for f in files:
            t.add(os.path.join(folder, f), arcname=base + "/" + f)


def entry(name, kind, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.linkname = link
    info.mode = 0o644
    return info, io.BytesIO(data) if kind == tarfile.REGTYPE else None


def make(kind, out, vault, top, outside):
    fmt = tarfile.PAX_FORMAT if kind == "pax" else tarfile.USTAR_FORMAT
    level = 1 if kind == "bomb" else 9
    with tarfile.open(out, "w:gz", format=fmt, compresslevel=level) as t:
        add_vault(t, vault, top)
        hostile = {
            "pax": [],
            "plain": [],
            "dotdot": [entry(top + "/../../" + outside, tarfile.REGTYPE, b"escaped")],
            "absolute": [entry(outside, tarfile.REGTYPE, b"escaped")],
            "symlink": [entry(top + "/data/default/link", tarfile.SYMTYPE, link=outside),
                        entry(top + "/data/default/link", tarfile.REGTYPE, b"through the link")],
            "hardlink": [entry(top + "/data/default/hard", tarfile.LNKTYPE, link=outside)],
            "device": [entry(top + "/data/default/dev", tarfile.CHRTYPE)],
            "fifo": [entry(top + "/data/default/fifo", tarfile.FIFOTYPE)],
            "backslash": [entry(top + "/data\\..\\..\\" + outside, tarfile.REGTYPE, b"escaped")],
            # Entries a restore passes over: resource forks, other folders.
            "strays": [entry(top + "/data/default/._junk", tarfile.REGTYPE, b"fork"),
                       entry("Elsewhere/file", tarfile.REGTYPE, b"elsewhere"),
                       entry(top + "_old/file", tarfile.REGTYPE, b"old")],
        }
        if kind == "many":
            # Each file alone is small; together they are 20 MB.
            for i in range(20):
                t.addfile(*entry("%s/data/default/part%02d" % (top, i), tarfile.REGTYPE, bytes(1 << 20)))
            return
        if kind == "bomb":
            # 200 MB of zeros compress to a few hundred kilobytes.
            info = tarfile.TarInfo(top + "/data/default/zeros")
            info.size = 200 * 1024 * 1024

            class Zeros(io.RawIOBase):
                left = info.size

                def readable(self):
                    return True

                def readinto(self, b):
                    n = min(len(b), self.left)
                    b[:n] = bytes(n)
                    self.left -= n
                    return n
            t.addfile(info, io.BufferedReader(Zeros(), 1 << 20))
            return
        for info, data in hostile[kind]:
            t.addfile(info, data)


if __name__ == "__main__":
    if sys.argv[1] == "list":
        list_backup(sys.argv[2])
    else:
        kind, out, vault = sys.argv[2:5]
        top = sys.argv[5] if len(sys.argv) > 5 else os.path.basename(vault.rstrip("/"))
        outside = sys.argv[6] if len(sys.argv) > 6 else "outside.txt"
        make(kind, out, vault, top, outside)
