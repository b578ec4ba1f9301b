#pragma once

#include <QDialog>
#include <memory>

#include "vault/keychain/keychain_services.h"

class QLabel;
class QPushButton;

namespace quillet {

class IQlBeep;
class IQlDialogs;
class TQlSettings;

namespace platform {
class MessageWindow;
}

// The first-run dialog: create a new vault or open an existing one. It ends
// with OK once the Location setting names a valid vault. While it exists a
// second start of the program finds it by its class and brings it forward.
class TFrmQlWelcome : public QDialog {
    Q_OBJECT
public:
    // settings: where the chosen vault becomes the Location; dialogs: the file
    // dialogs and message boxes it opens; beep: the sound of its error boxes;
    // keychain: what the vault object of a new vault is given.
    TFrmQlWelcome(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep, TKeychainServices keychain = {},
                  QWidget* parent = nullptr);
    ~TFrmQlWelcome() override;

    QLabel* imgWelcome = nullptr;
    QPushButton* btnCreateNew = nullptr;
    QPushButton* btnOpenExisting = nullptr;
    QPushButton* btnExit = nullptr;

    // The picture with the greeting written on it.
    static QPixmap Picture(const QFont& font);

    void btnCreateNewClick();
    void btnOpenExistingClick();
    void BringToFrontMessage();

private:
    TQlSettings& m_settings;
    IQlDialogs& m_dialogs;
    IQlBeep& m_beep;
    TKeychainServices m_keychain;
    std::unique_ptr<platform::MessageWindow> m_messageWindow;
};

}  // namespace quillet
