#!/usr/bin/env python3
"""The layout check: the source tree keeps the map, and a small tree that
breaks each rule once is reported rule by rule, naming the files."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(ROOT, 'tools', 'check_layout.py')
FIXTURE = os.path.join(ROOT, 'tests', 'fixtures', 'layout')


def run(*args):
    done = subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


def run_on_tree(files):
    """The check's report on a small tree of the given files (path: text)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                f.write(text)
        return run('--root', root)


class CheckLayoutTest(unittest.TestCase):
    def test_fixture_reports_each_rule(self):
        code, lines = run('--root', FIXTURE, '--no-pending')
        self.assertEqual(code, 1)
        expected = [
            'cycle: 2 units include each other: core/ring_a, core/ring_b; edges: '
            'core/ring_a.cpp includes core/ring_b.h; core/ring_b.h includes core/ring_a.h',
            'layer: platform/base.h includes core/ring_a.h (platform/ may not include core/)',
            'map: ARCHITECTURE.md names gone/, which does not exist',
            'map: app/extra/ holds sources but ARCHITECTURE.md does not name it',
            'qtest: tests/wait_test.cpp:4 uses QTRY_COMPARE_WITH_TIMEOUT, which cannot fail a GoogleTest '
            'test: wait with QTest::qWaitFor and check with EXPECT/ASSERT',
        ]
        for line in expected:
            self.assertIn(line, lines)
        services = [l for l in lines if l.startswith('service:')]
        # The call, not its name in a comment or a string.
        self.assertEqual(len(services), 1, services)
        self.assertTrue(services[0].startswith('service: app/window.cpp:6 calls GetSettingInt()'), services)
        # The settings store made outside platform/: a temporary and a variable,
        # not a handed store, a member named Registry or the local machine's hive.
        stores = [l.split(' makes ')[0] for l in lines if l.startswith('store:')]
        self.assertEqual(stores, ['store: app/prefs.cpp:7', 'store: app/prefs.cpp:10'])
        self.assertEqual(len(lines), len(expected) + 1 + len(stores), lines)

    def test_cycles_mode_lists_only_cycles(self):
        code, lines = run('--root', FIXTURE, '--cycles')
        self.assertEqual(code, 0)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith('cycle: 2 units'))

    def test_host_services_are_reached_only_where_the_host_is_set_up(self):
        # Every accessor the browser host used, called from its setup, its
        # main and a class it serves with: only the setup may.
        calls = ('void Make() {\n'
                 '    auto lock = GetAutoLock();\n'
                 '    auto& clipboard = GetClipboardManager();\n'
                 '}\n')
        files = {'ARCHITECTURE.md': '<!-- layers\naddon/host:\n-->\n<!-- product\naddon\n-->\n'}
        for name in ('host_services.cpp', 'host_main.cpp', 'tamber_ql.cpp'):
            files['addon/host/' + name] = calls
        code, lines = run_on_tree(files)
        self.assertEqual(code, 1)
        reached = sorted(l.split(', a process-wide')[0] for l in lines)
        self.assertEqual(reached, [
            'service: addon/host/host_main.cpp:2 calls GetAutoLock()',
            'service: addon/host/host_main.cpp:3 calls GetClipboardManager()',
            'service: addon/host/tamber_ql.cpp:2 calls GetAutoLock()',
            'service: addon/host/tamber_ql.cpp:3 calls GetClipboardManager()',
        ], lines)

    def test_the_engines_process_wide_state_is_reached_only_by_the_engine(self):
        calls = ('void Start() {\n'
                 '    auto* cache = TEngineCodeCache::ForThisEngine();\n'
                 '    JSContext* cx = CurrentThreadContext();  // not CurrentThreadContext() again\n'
                 '}\n')
        code, lines = run_on_tree({
            'ARCHITECTURE.md': '<!-- layers\nvault/script:\ndesktop:\n-->\n<!-- product\nvault desktop\n-->\n',
            'vault/script/engine_user.cpp': calls,
            'desktop/engine_user.cpp': calls,
        })
        self.assertEqual(code, 1)
        reached = sorted(l.split(', which')[0] for l in lines)
        self.assertEqual(reached, [
            'service: desktop/engine_user.cpp:2 calls TEngineCodeCache::ForThisEngine()',
            'service: desktop/engine_user.cpp:3 calls CurrentThreadContext()',
        ], lines)

    def test_shared_state_that_became_owned_does_not_come_back(self):
        # Each way back, once: an accessor declared (a set-up file too, and
        # behind a qualifier or a template type), a gone type or global named,
        # and test-only code included by the product; a name gone from one
        # folder, there. A call, a longer name, a comment, a string, the
        # tests' own copy and the name in another folder are no way back.
        code, lines = run_on_tree({
            'ARCHITECTURE.md': '<!-- layers\nvault:\ndesktop: vault\naddon:\naddon/ui:\naddon/host:\n-->\n'
                               '<!-- product\nvault desktop addon\n-->\n',
            'vault/auto_lock.h': ('IQlAutoLockPtr GetAutoLock();\n'
                                  'int GetAutoLockOptions();\n'),
            'vault/clipboard.cpp': ('TQlClipboard& quillet::GetClipboardManager() {\n'
                                    '    return Make();  // GetClipboardManager() went\n'
                                    '}\n'),
            'desktop/app_context.cpp': ('std::shared_ptr<IQlAutoLock> GetAutoLock();\n'
                                        'void Set() { lock = GetAutoLock(); }\n'),
            'desktop/backup.cpp': ('bool IsBackupRunning() { return g_runningBackups > 0; }\n'
                                   'class ScopedBackupWriteFailure {};  // ScopedBackupWriteFailure\n'
                                   'const char* kName = "TQlDevToolsPipe";\n'),
            'addon/chromium.h': ('#include "tests/addon/devtools_pipe.h"\n'
                                 'class TQlDevToolsChannel : public TQlDevToolsPipe {};\n'),
            'tests/addon/devtools_pipe.h': 'class TQlDevToolsPipe {};\n',
            'vault/atomic_file.cpp': ('std::atomic<long long> g_failAfter{-1};\n'
                                      'ScopedWriteFailure::~ScopedWriteFailure() {}  // ScopedCommitFailure\n'
                                      'void Step() { ScopedFileSetSteps steps(Step); }\n'
                                      'const char* kHint = "ScopedWriteSteps";\n'),
            'tests/vault/atomic_file_test.cpp': 'ScopedCommitFailure failure(1);\n',
            'addon/ui/popup_form.cpp': ('std::vector<TFrmMain*>& Popups() { return g_popups; }\n'
                                        'void Close() { for (auto* p : Popups()) p->close(); }\n'
                                        'void ClosePopups(TQlOpenWindows& windows);\n'),
            'addon/ui/auto_save_form.h': 'static std::vector<TFrmAutoSave*>* SaveForms();\n',
            'addon/ql_dom.h': ('struct TQlDOMHooks {};\n'
                               'void InstallAddonWindows(TQlDOM& dom);  // TQlDOMHooks went\n'),
            'addon/host/tamber_ql.cpp': ('bool Rests() { return !QApplication::topLevelWidgets().isEmpty(); }\n'
                                         'bool Rests(const TQlOpenWindows& w) { return w.AnyShown(); }\n'),
            'addon/ui/window_place.cpp': 'auto all = QApplication::topLevelWidgets();\n',
            'vault/ql_items.cpp': ('std::set<TQlItem*> g_items;\n'
                                   'void Forget(TQlLiveItems& g_itemsOfVault) { g_itemsOfVault.ForgetSecrets(); }\n'),
            'vault/cursors.h': ('void BeginBusyCursor();\n'
                                'void EndBusyCursor();  // after BeginBusyCursor()\n'
                                'TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }\n'),
            'vault/cursors.cpp': 'int g_busyCount = 0;  // g_busyCount\n',
            'desktop/main_form.cpp': ('TToolbarImage g_toolbarImages[] = {};\n'
                                      'int TFrmQlMain::GetToolbarImageIndex(const QString& name) const;\n'),
            'desktop/keyboard_form.h': ('TFrmKeyboard* ShowKeyboard(TFormStyle style, QLineEdit* target);\n'
                                        'void ReleaseKeyboard(QLineEdit* target);\n'
                                        'TFrmKeyboard* Show(TFormStyle style);  // was ShowKeyboard()\n'),
            'desktop/unlock_frame.cpp': 'void Click() { m_keyboard.Show(TFormStyle::Normal, edit, ok); }\n',
        })
        self.assertEqual(code, 1)
        # (The qualified definition also reads as a call to the service rule.)
        reached = sorted(l.split(', which')[0].split(' (')[0] for l in lines if not l.startswith('service:'))
        self.assertEqual(reached, [
            'gone: addon/chromium.h:2 names TQlDevToolsChannel',
            'gone: addon/chromium.h:2 names TQlDevToolsPipe',
            'gone: addon/host/tamber_ql.cpp:1 names topLevelWidgets',
            'gone: addon/ql_dom.h:1 names TQlDOMHooks',
            'gone: addon/ql_dom.h:2 names InstallAddonWindows',
            'gone: addon/ui/auto_save_form.h:1 declares SaveForms()',
            'gone: addon/ui/popup_form.cpp:1 declares Popups()',
            'gone: desktop/app_context.cpp:1 declares GetAutoLock()',
            'gone: desktop/backup.cpp:1 declares IsBackupRunning()',
            'gone: desktop/backup.cpp:1 names g_runningBackups',
            'gone: desktop/backup.cpp:2 names ScopedBackupWriteFailure',
            'gone: desktop/keyboard_form.h:1 declares ShowKeyboard()',
            'gone: desktop/keyboard_form.h:2 declares ReleaseKeyboard()',
            'gone: desktop/main_form.cpp:1 names g_toolbarImages',
            'gone: vault/atomic_file.cpp:1 names g_failAfter',
            'gone: vault/atomic_file.cpp:2 names ScopedWriteFailure',
            'gone: vault/atomic_file.cpp:3 names ScopedFileSetSteps',
            'gone: vault/auto_lock.h:1 declares GetAutoLock()',
            'gone: vault/clipboard.cpp:1 declares GetClipboardManager()',
            'gone: vault/cursors.cpp:1 names g_busyCount',
            'gone: vault/cursors.h:1 declares BeginBusyCursor()',
            'gone: vault/cursors.h:2 declares EndBusyCursor()',
            'gone: vault/ql_items.cpp:1 names g_items',
            'layer: addon/chromium.h includes tests/addon/devtools_pipe.h',
        ], lines)

    def test_source_tree_keeps_the_map(self):
        code, lines = run('--root', ROOT)
        self.assertEqual(code, 0, '\n'.join(lines))


if __name__ == '__main__':
    unittest.main()
