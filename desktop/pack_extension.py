#!/usr/bin/env python3
"""Lays out the browser extension for the installer: the unpacked folder that
Chromium loads, and the same files packed as an .xpi for Firefox.

pack_extension.py OUT_DIR EXTENSION_DIR [EXTRA_FILE...]
Extra files that do not exist (yet) are skipped."""
import os
import shutil
import sys
import zipfile


def main():
    out_dir, extension_dir, extras = sys.argv[1], sys.argv[2], sys.argv[3:]
    files = {}
    for name in sorted(os.listdir(extension_dir)):
        path = os.path.join(extension_dir, name)
        if os.path.isfile(path):
            files[name] = path
    for path in extras:
        if os.path.isfile(path):
            files[os.path.basename(path)] = path
    if 'manifest.json' not in files:
        sys.exit('pack_extension: no manifest.json in ' + extension_dir)

    unpacked = os.path.join(out_dir, 'unpacked')
    if os.path.isdir(unpacked):
        shutil.rmtree(unpacked)
    os.makedirs(unpacked)
    for name, path in files.items():
        shutil.copyfile(path, os.path.join(unpacked, name))

    # Written beside and renamed, so a browser never sees half a package.
    xpi = os.path.join(out_dir, 'quillet.xpi')
    with zipfile.ZipFile(xpi + '.tmp', 'w', zipfile.ZIP_DEFLATED) as package:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(files[name], 'rb') as source:
                package.writestr(info, source.read())
    os.replace(xpi + '.tmp', xpi)


if __name__ == '__main__':
    main()
