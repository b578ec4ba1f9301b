#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "desktop/auto_type.h"
#include "desktop/forms/form_services.h"
#include "desktop/hyperlink.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/modal.h"
#include "tests/support/peer_tools.h"
#include "tests/support/quiet_keychain.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/scan/vault_caches.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/message_beep.h"

namespace quillet::test {

// A private user environment, fresh settings and message boxes answered by a mock.
class UnlockTest : public ::testing::Test {
protected:
    ScopedUserEnvironment m_env;
    TQlSettings m_settings;                      // fresh for each test
    TQlVaultCaches m_caches;                     // cold for each test
    ::testing::NiceMock<MockDialogs> m_dialogs;  // handed to every form and auto-type

    TQlDesktopBeep m_beep;
    TQlClipboard m_clipboard;  // the forms' own, as the program hands its own

    // Made on first use: the add-on's tests share this fixture without the desktop's objects.
    std::unique_ptr<IQlUrlOpener> m_urlOpener;
    std::unique_ptr<IQlAutoType> m_autoType;

    // The fixture's settings and clipboard, the mock dialogs, the
    // desktop's address opener and auto-type, for the item forms.
    TQlFormServices FormServices() {
        if (!m_urlOpener)
            m_urlOpener = std::make_unique<TQlDesktopUrlOpener>();
        if (!m_autoType)
            m_autoType = CreateDesktopAutoType(m_settings, m_dialogs, nullptr);
        return {m_settings, m_clipboard, m_dialogs, m_beep, *m_urlOpener, *m_autoType};
    }
};

// A vault made from the template under a known password, opened and locked.
class VaultTest : public UnlockTest {
protected:
    static constexpr const char16_t* kPassword = u"right horse";

    VaultTest() {
        m_path = CreateKeychainFromTemplate(m_dir / "Test", kPassword);
        m_vault.Open(m_path);
    }

    std::string KeyFiles() const {
        std::string all;
        for (const char* f : {"encryptionKeys.js", "quillet.keys", ".quillet.keys"})
            all += ReadFile(std::filesystem::path(m_path) / "data/default" / f) + "|";
        return all;
    }

    TempDir m_dir;
    std::string m_path;
    TKeychain m_vault{test::QuietKeychain(m_settings, &m_caches)};
};

// Answers the next error box with OK; its text lands in the string given back.
inline std::shared_ptr<QString> WhenError(std::function<void(TFrmErrorDlg*)> look = {}) {
    auto text = std::make_shared<QString>();
    WhenModal<TFrmErrorDlg>([text, look](TFrmErrorDlg* box) {
        *text = Control<QLabel>(*box, "lblError")->text();
        if (look)
            look(box);
        box->accept();
    });
    return text;
}

// For its life, an error box fails the test and is closed, so an unexpected one
// never leaves a test waiting.
class NoErrorBox {
public:
    NoErrorBox() {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<TFrmErrorDlg*>(QApplication::activeModalWidget())) {
                // No throw here: this runs in the event loop.
                const QString text = HasControl<QLabel>(*box, "lblError")
                                         ? Control<QLabel>(*box, "lblError")->text()
                                         : QString();
                ADD_FAILURE() << "unexpected error box: " << text.toStdString();
                box->reject();
            }
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

// The progress window is gone and the busy cursor with it.
inline void ExpectNoProgressLeft() {
    for (QWidget* w : QApplication::allWidgets())
        EXPECT_EQ(qobject_cast<TFrmProgressDlg*>(w), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

inline QLineEdit* Edit(QWidget* form, const char* name) {
    auto* edit = Control<QLineEdit>(*form, name);
    EXPECT_NE(edit, nullptr) << name;
    return edit;
}

inline void Type(QWidget* form, const char* name, const QString& text) {
    if (QLineEdit* edit = Edit(form, name))
        QTest::keyClicks(edit, text);
}

inline void Click(QWidget* form, const char* name) {
    auto* button = Control<QAbstractButton>(*form, name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Decrypts both level keys of the vault with Python's PBKDF2 and the openssl
// command line, and checks each against its validation; "SL3 1024 1000|SL5 1024 1000|"
// (level, key length, iterations) when both hold.
inline std::string CheckLevelsWithPeers(const std::string& vault, const std::string& password) {
    const std::string script = R"(
import base64, hashlib, json, subprocess, sys
vault, password = sys.argv[1], sys.argv[2].encode()
keys = json.load(open(vault + '/data/default/encryptionKeys.js', encoding='utf-8'))
def enc(args, data):
    return subprocess.run(['openssl', 'enc', '-d', '-aes-128-cbc'] + args, input=data,
                          capture_output=True, check=True).stdout
out = ''
for level in ('SL3', 'SL5'):
    entry = next(e for e in keys['list'] if e['identifier'].upper() == keys[level].upper())
    raw = base64.b64decode(entry['data'].split('\0')[0])
    assert raw[:8] == b'Salted__'
    iterations = int(entry.get('iterations', 1000))
    derived = hashlib.pbkdf2_hmac('sha1', password, raw[8:16], iterations, 32)
    key = enc(['-K', derived[:16].hex(), '-iv', derived[16:].hex()], raw[16:])
    check = enc(['-md', 'md5', '-pass', 'pass:' + key.decode('latin-1')],
                base64.b64decode(entry['validation'].split('\0')[0]))
    if check != key:
        key = b''
    out += '%s %d %d|' % (level, len(key), iterations)
sys.stdout.write(out)
)";
    return RunPeer({QUILLET_PYTHON, "-c", script, vault, password});
}

}  // namespace quillet::test
