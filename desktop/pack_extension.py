#!/usr/bin/env python3
"""Lays out the browser extension for the installer: the unpacked folder that
Chromium loads, and the same files packed as an .xpi for Firefox, each with
the manifest its browser accepts without warnings.

pack_extension.py OUT_DIR EXTENSION_DIR [EXTRA_FILE...]
Extra files that do not exist (yet) are skipped."""
import copy
import json
import os
import shutil
import sys
import zipfile


# Chromium leaves a suggested key unset when the browser holds it, as it does
# Ctrl+Shift+L: its own manifest suggests one the browser leaves free.
CHROMIUM_KEY = 'Alt+Shift+L'


def chromium_manifest(manifest):
    """Version 3 with a service worker; no keys Chromium does not know."""
    m = copy.deepcopy(manifest)
    m.pop('browser_specific_settings', None)
    m['background'] = {'service_worker': manifest['background']['scripts'][0]}
    m['commands']['open-popup']['suggested_key'] = {'default': CHROMIUM_KEY}
    return m


def firefox_manifest(manifest):
    """Version 2: its host permissions come with the install in every Firefox
    ESR (the person sees them in the prompt that adds the extension), while
    ESR 115 gives a version 3 extension no site until the person allows each."""
    m = copy.deepcopy(manifest)
    m['manifest_version'] = 2
    m.pop('key', None)  # Chromium's, for its extension id
    m['permissions'] = m['permissions'] + m.pop('host_permissions')
    m['browser_action'] = m.pop('action')
    return m


def write_manifest(folder, manifest):
    with open(os.path.join(folder, 'manifest.json'), 'w', encoding='utf-8') as f:
        json.dump(manifest, f, indent=4)
        f.write('\n')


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
    with open(files.pop('manifest.json'), encoding='utf-8') as f:
        manifest = json.load(f)
    for name, path in files.items():
        shutil.copyfile(path, os.path.join(unpacked, name))
    write_manifest(unpacked, chromium_manifest(manifest))
    files['manifest.json'] = None

    # Written beside and renamed, so a browser never sees half a package.
    xpi = os.path.join(out_dir, 'quillet.xpi')
    with zipfile.ZipFile(xpi + '.tmp', 'w', zipfile.ZIP_DEFLATED) as package:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            if name == 'manifest.json':
                package.writestr(info, json.dumps(firefox_manifest(manifest), indent=4) + '\n')
                continue
            with open(files[name], 'rb') as source:
                package.writestr(info, source.read())
    os.replace(xpi + '.tmp', xpi)


if __name__ == '__main__':
    main()
