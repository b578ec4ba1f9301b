#!/usr/bin/env python3
"""Checks the source layout against ARCHITECTURE.md.

Rules, over the product folders named in the map:
  cycle    no include cycle between units (a unit is a .h/.cpp pair; unit A
           uses unit B when either file of A includes B's header);
  layer    a file includes only folders its own folder may include, as the
           map's layer table says, and never what the tests, benchmarks or
           fuzz targets keep for themselves;
  service  process-wide service accessors are called only in the files that
           set a program up, and what stays process-wide by nature only in
           the folder that owns it;
  gone     shared state that became owned does not come back: its accessors
           are declared nowhere, its types and globals named nowhere, in the
           set-up files too;
  store    the current user's registry, where the settings live, is reached
           (platform::Registry() or a default-made platform::Registry) only
           in platform/, the settings layer and the files that set a program
           up: everything else goes through the settings it is handed;
  map      every folder the map names exists, and every product folder is
           named;
  qtest    the GoogleTest programs under tests/ use none of QtTest's checks
           (QVERIFY, QCOMPARE, QTRY_*, QFAIL): outside QtTest's own runner a
           failing one returns from the test, which then passes.

Usage: check_layout.py [--root DIR] [--cycles]
  --cycles  only list the unit cycles (strongly connected units), check nothing.
Exit code 0 when the tree keeps every rule, 1 otherwise (each fault is one line
on stdout naming the files).
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXTS = ('.h', '.cpp')

# Accessors that hand out a process-wide service. Product code is given its
# services; only a program's setup may reach for these.
SERVICE_ACCESSORS = [
    r'GetClipboardManager',                 # gone (GONE_ACCESSORS)
    r'GetAutoLock',                         # gone (GONE_ACCESSORS)
    r'GetSetting(?!sKey)\w*', r'SetSetting\w*', r'ReadSetting\w*',  # vault/app/settings.h
    r'GetCategorySetting\w*', r'SetCategorySetting\w*',
    r'MessageBeep',                         # widgets/message_beep.h
    r'AutoType',                            # desktop/auto_type.h
    r'UrlOpener',                           # desktop/hyperlink.h
    r'AddonInstaller',                      # desktop/addon_installer.h
    r'UpdateCheck', r'UpdateServiceConfig',  # desktop/update_check_service.h, update_service.h
    r'DisableBroker',                       # vault/files/broker.h
]
SERVICE_CALL = re.compile(r'\b(' + '|'.join(SERVICE_ACCESSORS) + r')\s*\(')

# Accessors of what stays process-wide by nature (ARCHITECTURE.md, "What stays
# process-wide"), each reached only in the folder that owns it.
OWNED_ACCESSORS = {
    r'TEngineCodeCache::ForThisEngine': 'vault/script/',  # vault/script/engine_code_cache.h
    r'CurrentThreadContext': 'vault/script/',             # vault/script/js_internal.h
}
OWNED_CALL = re.compile(r'\b(' + '|'.join(OWNED_ACCESSORS) + r')\s*\(')

# Shared state that each program now owns and hands down. Its accessors may be
# declared or defined nowhere (a call needs one), and the names of its types
# and globals appear nowhere in the product, the set-up files included.
GONE_ACCESSORS = {
    'GetAutoLock': 'each program\'s set-up makes its auto-lock and hands it down',
    'GetClipboardManager': 'each program\'s set-up makes its clipboard and hands it down',
    'StartBackup': 'the running backups belong to their owner (TQlBackups)',
    'StopBackups': 'the running backups belong to their owner (TQlBackups)',
    'IsBackupRunning': 'the running backups belong to their owner (TQlBackups)',
    'IsAutomaticBackupRunning': 'the running backups belong to their owner (TQlBackups)',
    'BackupThreadStarted': 'the running backups belong to their owner (TQlBackups)',
    'BackupThreadEnded': 'the running backups belong to their owner (TQlBackups)',
    'RunningBackups': 'the running backups belong to their owner (TQlBackups)',
    'Popups': 'the open popups belong to their connection (TQlOpenWindows)',
    'SaveForms': 'the open save dialogs belong to their connection (TQlOpenWindows)',
    'BeginBusyCursor': 'a busy cursor is a scope (TBusyCursor) on the application\'s own cursor stack',
    'EndBusyCursor': 'a busy cursor is a scope (TBusyCursor) on the application\'s own cursor stack',
    'ShowKeyboard': 'each form with a password edit owns its keyboard (TQlOnScreenKeyboard)',
    'ReleaseKeyboard': 'each form with a password edit owns its keyboard (TQlOnScreenKeyboard)',
}
GONE_NAMES = {
    'ScopedBackupWriteFailure': 'a test hands the backups its failing write (platform::FileWrite)',
    'g_runningBackups': 'the running backups belong to their owner (TQlBackups)',
    'TQlDevToolsPipe': 'the DevTools pipe serves only tests and benchmarks (tests/addon/)',
    'TQlDevToolsChannel': 'the DevTools pipe serves only tests and benchmarks (tests/addon/)',
    'ScopedWriteFailure': 'a test hands the writer it tests a failing disk (platform::Disk)',
    'ScopedCommitFailure': 'a test hands the writer it tests a failing disk (platform::Disk)',
    'ScopedWriteSteps': 'a test hands the writer it tests a disk that tells each step (platform::Disk)',
    'ScopedFileSetSteps': 'a test hands the writer it tests a disk that tells each step (platform::Disk)',
    'g_failAfter': 'a test hands the writer it tests a failing disk (platform::Disk)',
    'g_renamesBeforeFailure': 'a test hands the writer it tests a failing disk (platform::Disk)',
    'TQlDOMHooks': 'the controller is given its windows when it is made (IQlAddonWindows)',
    'InstallAddonWindows': 'the controller is given its windows when it is made (IQlAddonWindows)',
    'InstallCapture': 'the controller is given its windows when it is made (IQlAddonWindows)',
    'g_items': 'each vault owns its live items (TQlLiveItems)',
    'g_toolbarImages': 'each main window keeps its tool bar pictures\' indexes',
    'g_busyCount': 'a busy cursor is a scope (TBusyCursor) on the application\'s own cursor stack',
}
# Names gone from one folder: what they reached there is now owned by an object
# the folder is handed.
GONE_NAMES_IN = {
    'topLevelWidgets': ('addon/host/', "every window of the process: a connection asks its own open "
                                      "windows (TQlOpenWindows)"),
}
GONE_ACCESSOR = re.compile(r'\b(' + '|'.join(GONE_ACCESSORS) + r')\s*\(')
GONE_NAME = re.compile(r'\b(' + '|'.join(GONE_NAMES) + r')\b')
GONE_NAME_IN = re.compile(r'\b(' + '|'.join(GONE_NAMES_IN) + r')\b')

# Folders of code that only tests, benchmarks and fuzz targets build; the
# product never includes from them.
TEST_ONLY_FOLDERS = ('tests/', 'bench/', 'fuzz/')

# Files that set a program up, and the one settings adapter: they build the
# services and may use the accessors.
SERVICE_SETUP_FILES = {
    'desktop/main.cpp',
    'desktop/app_context.cpp',
    'addon/host/host_services.cpp',
    'broker/main.cpp',
    'vault/app/settings.cpp',
    'vault/app/settings.h',
}

# The settings store: the current user's registry, made with no hive or with
# RegHive::CurrentUser. Only the settings layer, the programs' setup and
# platform/ itself make one; the local machine's hive is no settings store.
STORE_SETUP_FILES = {
    'vault/app/settings.cpp',
    'desktop/main.cpp',
    'desktop/app_context.cpp',
    'broker/main.cpp',
    'addon/host/host_main.cpp',
}
STORE_SETUP_FOLDERS = ('platform/',)
_CURRENT_USER = r'(?:(?:quillet::)?platform::)?RegHive::CurrentUser'
_STORE_TYPE = r'(?<![\w.>])(?:(?:quillet::)?platform::)?Registry'
# A temporary: platform::Registry(), platform::Registry{RegHive::CurrentUser}.
STORE_TEMPORARY = re.compile(_STORE_TYPE + r'\s*(?:\(\s*(?:' + _CURRENT_USER + r')?\s*\)|\{\s*(?:'
                             + _CURRENT_USER + r')?\s*\})')
# A variable or member: platform::Registry registry; ... m_store{};
STORE_VARIABLE = re.compile(_STORE_TYPE + r'\s+[A-Za-z_]\w*\s*(?:;|\{\s*(?:' + _CURRENT_USER
                            + r')?\s*\}|\(\s*' + _CURRENT_USER + r'\s*\))')

# Files that still look services up. Each leaves this list once it is handed
# its services; a file not listed here is held to the service rule.
SERVICE_RULE_PENDING = set()

# QtTest's checks, which fail nothing in a GoogleTest program; waits use
# QTest::qWaitFor and the test's own EXPECT/ASSERT.
QTEST_CHECK = re.compile(r'\b(QTRY_\w+|QVERIFY\w*|QCOMPARE\w*|QFAIL|QSKIP|QEXPECT_FAIL)\s*\(')

# Unit cycles still to cut.
PENDING_CYCLES = []


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def strip_strings(text):
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


class Map:
    """The folder map and layer table read from ARCHITECTURE.md."""

    def __init__(self, path):
        self.folders = {}  # folder -> set of folders it may include (besides itself)
        self.product = []
        with open(path, encoding='utf-8') as f:
            text = f.read()
        m = re.search(r'<!-- layers\n(.*?)-->', text, re.S)
        if not m:
            raise SystemExit(f'{path}: no "<!-- layers" table')
        for line in m.group(1).splitlines():
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            names, _, uses = line.partition(':')
            names = [n.rstrip('/') for n in names.split()]
            uses = {u.rstrip('/') for u in uses.split()}
            # Folders named on one line form one layer: they may include each other.
            for name in names:
                self.folders[name] = uses | (set(names) - {name})
        m = re.search(r'<!-- product\n(.*?)-->', text, re.S)
        if not m:
            raise SystemExit(f'{path}: no "<!-- product" list')
        self.product = [p.strip().rstrip('/') for p in m.group(1).split() if p.strip()]
        # Files that form one unit with others: their private header ties them.
        self.unit_alias = {}
        m = re.search(r'<!-- one-unit\n(.*?)-->', text, re.S)
        for line in (m.group(1).splitlines() if m else []):
            names = line.split('#', 1)[0].split()
            for n in names:
                self.unit_alias[n] = names[0]

    def folder_of(self, path):
        """The most specific mapped folder holding path, or None."""
        d = os.path.dirname(path)
        while d:
            if d in self.folders:
                return d
            d = os.path.dirname(d)
        return None

    def allowed(self, src_folder, dst_folder):
        if src_folder == dst_folder:
            return True
        seen, todo = set(), [src_folder]
        while todo:
            f = todo.pop()
            if f in seen:
                continue
            seen.add(f)
            for u in self.folders.get(f, ()):
                if u == dst_folder or u == '*':
                    return True
                todo.append(u)
        return False


def product_files(root, tops):
    out = []
    for top in tops:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith('.'))
            for n in sorted(filenames):
                if n.endswith(SOURCE_EXTS):
                    out.append(os.path.relpath(os.path.join(dirpath, n), root).replace(os.sep, '/'))
    return out


def read_includes(root, files):
    includes = {}
    for f in files:
        with open(os.path.join(root, f), encoding='utf-8', errors='replace') as h:
            text = strip_comments(h.read())
        resolved = []
        for inc in INCLUDE.findall(text):
            if '/' not in inc:
                local = os.path.join(os.path.dirname(f), inc).replace(os.sep, '/')
                inc = local
            resolved.append(inc)
        includes[f] = resolved
    return includes


def unit_of(path):
    return os.path.splitext(path)[0]


def unit_graph(includes, alias=None):
    alias = alias or {}

    def unit_of(path):
        u = os.path.splitext(path)[0]
        return alias.get(u, u)

    files = set(includes)
    graph = {}
    why = {}
    for f, incs in includes.items():
        a = unit_of(f)
        graph.setdefault(a, set())
        for inc in incs:
            if inc not in files:
                continue
            b = unit_of(inc)
            if b != a:
                graph[a].add(b)
                why.setdefault((a, b), f'{f} includes {inc}')
    return graph, why


def strongly_connected(graph):
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        # Iterative Tarjan: the product graph is deep enough to worry the
        # recursion limit.
        work = [(v, iter(sorted(graph.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        while work:
            node, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                    advanced = True
                    break
                if w in on:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(out, key=lambda c: (-len(c), c))


def cycle_faults(graph, why, pending=()):
    faults = []
    for comp in strongly_connected(graph):
        members = set(comp)
        if any(members == set(p) for p in pending):
            continue
        edges = sorted(why[(a, b)] for a in comp for b in graph[a] if b in members)
        faults.append(f'cycle: {len(comp)} units include each other: {", ".join(comp)}; edges: '
                      + '; '.join(edges))
    return faults


def layer_faults(layout, includes):
    faults = []
    files = set(includes)
    for f, incs in sorted(includes.items()):
        src = layout.folder_of(f)
        for inc in incs:
            if inc.startswith(TEST_ONLY_FOLDERS):
                faults.append(f'layer: {f} includes {inc} (test code, which the product never builds)')
                continue
            if inc not in files:
                continue
            dst = layout.folder_of(inc)
            if src is None or dst is None or not layout.allowed(src, dst):
                faults.append(f'layer: {f} includes {inc} ({src or "unmapped"}/ may not include {dst or "unmapped"}/)')
    return faults


# Words before a name that make it a declaration or definition, not a call.
NOT_A_TYPE = {'return', 'co_return', 'throw', 'else', 'case', 'do', 'and', 'or', 'not'}


def is_call(before):
    """Whether an accessor's name after this text on its line is a call of the
    free accessor (not a member call, a declaration or a definition)."""
    before = before.rstrip()
    if before.endswith(('.', '->')):
        return False
    if before.endswith('::'):
        return before.endswith('quillet::') or before == '::'
    m = re.search(r'([A-Za-z_]\w*)\s*[&*]*$', before)
    if m and m.group(1) not in NOT_A_TYPE and re.search(r'[&*\w>]\s*$', before):
        return False
    return True


def service_faults(root, files, pending):
    faults = []
    for f in files:
        if f in SERVICE_SETUP_FILES or f in pending:
            continue
        with open(os.path.join(root, f), encoding='utf-8', errors='replace') as h:
            text = strip_strings(strip_comments(h.read()))
        for n, line in enumerate(text.splitlines(), 1):
            for m in SERVICE_CALL.finditer(line):
                if is_call(line[:m.start()]):
                    faults.append(f'service: {f}:{n} calls {m.group(1)}(), a process-wide service, '
                                  'outside a program\'s setup: hand the service in instead')
    return faults


def owned_faults(root, files):
    faults = []
    for f in files:
        with open(os.path.join(root, f), encoding='utf-8', errors='replace') as h:
            text = strip_strings(strip_comments(h.read()))
        for n, line in enumerate(text.splitlines(), 1):
            for m in OWNED_CALL.finditer(line):
                owner = next(o for p, o in OWNED_ACCESSORS.items() if re.fullmatch(p, m.group(1)))
                if not f.startswith(owner) and is_call(line[:m.start()]):
                    faults.append(f'service: {f}:{n} calls {m.group(1)}(), which stays process-wide '
                                  f'for {owner} alone: go through what {owner} offers')
    return faults


def defines(before):
    """Whether a function named after this text on its line is declared or
    defined (a return type before it, a qualifier between), not called."""
    before = re.sub(r'(?:[A-Za-z_]\w*\s*::\s*)+$', '', before.rstrip()).rstrip()
    if before.endswith('>'):
        return True
    # A template type returned by reference or pointer (not a member call through ->).
    typed = re.sub(r'[\s&*]+$', '', before)
    if typed.endswith('>') and not typed.endswith('->') and typed != before:
        return True
    m = re.search(r'([A-Za-z_]\w*)\s*[&*]*$', before)
    return bool(m and m.group(1) not in NOT_A_TYPE)


def gone_faults(root, files):
    faults = []
    for f in files:
        with open(os.path.join(root, f), encoding='utf-8', errors='replace') as h:
            text = strip_strings(strip_comments(h.read()))
        for n, line in enumerate(text.splitlines(), 1):
            for m in GONE_ACCESSOR.finditer(line):
                if defines(line[:m.start()]):
                    faults.append(f'gone: {f}:{n} declares {m.group(1)}(), which is gone: '
                                  f'{GONE_ACCESSORS[m.group(1)]}')
            for name in sorted({m.group(1) for m in GONE_NAME.finditer(line)}):
                faults.append(f'gone: {f}:{n} names {name}, which is gone: {GONE_NAMES[name]}')
            for name in sorted({m.group(1) for m in GONE_NAME_IN.finditer(line)}):
                folder, why = GONE_NAMES_IN[name]
                if f.startswith(folder):
                    faults.append(f'gone: {f}:{n} names {name}, which is gone from {folder}: {why}')
    return faults


def declares(before):
    """Whether a name after this text on its line is declared (a function
    named Registry returning a type), not made."""
    before = before.rstrip()
    m = re.search(r'([A-Za-z_]\w*)\s*[&*]*$', before)
    return bool(m and m.group(1) not in NOT_A_TYPE and re.search(r'[&*\w>]$', before))


def store_faults(root, files):
    faults = []
    for f in files:
        if f in STORE_SETUP_FILES or f.startswith(STORE_SETUP_FOLDERS):
            continue
        with open(os.path.join(root, f), encoding='utf-8', errors='replace') as h:
            text = strip_strings(strip_comments(h.read()))
        for n, line in enumerate(text.splitlines(), 1):
            reached = [m for m in STORE_TEMPORARY.finditer(line) if not declares(line[:m.start()])]
            reached += list(STORE_VARIABLE.finditer(line))
            if reached:
                faults.append(f'store: {f}:{n} makes platform::Registry, the settings store, outside '
                              'the settings layer and a program\'s setup: use the settings it is handed')
    return faults


def qtest_faults(root):
    faults = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, 'tests')):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith('.') and d != 'fixtures')
        for n in sorted(filenames):
            if not n.endswith(SOURCE_EXTS):
                continue
            path = os.path.join(dirpath, n)
            rel = os.path.relpath(path, root).replace(os.sep, '/')
            with open(path, encoding='utf-8', errors='replace') as h:
                text = strip_strings(strip_comments(h.read()))
            for line_no, line in enumerate(text.splitlines(), 1):
                for m in QTEST_CHECK.finditer(line):
                    faults.append(f'qtest: {rel}:{line_no} uses {m.group(1)}, which cannot fail a GoogleTest '
                                  'test: wait with QTest::qWaitFor and check with EXPECT/ASSERT')
    return faults


def map_faults(root, layout):
    faults = []
    for folder in sorted(layout.folders):
        if not os.path.isdir(os.path.join(root, folder)):
            faults.append(f'map: ARCHITECTURE.md names {folder}/, which does not exist')
    for folder in sorted(layout.folders):
        for u in sorted(layout.folders[folder]):
            if u != '*' and u not in layout.folders:
                faults.append(f'map: {folder}/ may include {u}/, which the layer table does not list')
    for top in layout.product:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if not d.startswith('.')]
            rel = os.path.relpath(dirpath, root).replace(os.sep, '/')
            if any(n.endswith(SOURCE_EXTS) for n in filenames) and rel not in layout.folders:
                faults.append(f'map: {rel}/ holds sources but ARCHITECTURE.md does not name it')
    return faults


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument('--cycles', action='store_true')
    ap.add_argument('--no-pending', action='store_true',
                    help='check the service rule in every file, the pending list too')
    args = ap.parse_args(argv)
    root = os.path.abspath(args.root)
    layout = Map(os.path.join(root, 'ARCHITECTURE.md'))
    files = product_files(root, layout.product)
    includes = read_includes(root, files)
    graph, why = unit_graph(includes, layout.unit_alias)
    if args.cycles:
        for c in cycle_faults(graph, why):
            print(c)
        return 0
    pending = set() if args.no_pending else SERVICE_RULE_PENDING
    pending_cycles = [] if args.no_pending else PENDING_CYCLES
    faults = (map_faults(root, layout) + cycle_faults(graph, why, pending_cycles)
              + layer_faults(layout, includes) + service_faults(root, files, pending)
              + owned_faults(root, files) + gone_faults(root, files)
              + store_faults(root, files) + qtest_faults(root))
    for f in faults:
        print(f)
    if faults:
        print(f'check_layout: {len(faults)} fault(s); the map is ARCHITECTURE.md', file=sys.stderr)
        return 1
    print(f'check_layout: {len(files)} files in {len(layout.product)} product folders keep the map')
    return 0


if __name__ == '__main__':
    sys.exit(main())
