#pragma once

#include <QDialog>
#include <memory>

#include "vault/keychain/keychain_services.h"

class QLabel;
class QPushButton;

namespace quillet {

namespace platform {
class MessageWindow;
}

// The first-run dialog: create a new vault or open an existing one. It ends
// with OK once the Location setting names a valid vault. While it exists a
// second start of the program finds it by its class and brings it forward.
class TFrmQlWelcome : public QDialog {
    Q_OBJECT
public:
    // keychain: what the vault object of a new vault is given.
    explicit TFrmQlWelcome(QWidget* parent = nullptr, TKeychainServices keychain = {});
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
    TKeychainServices m_keychain;
    std::unique_ptr<platform::MessageWindow> m_messageWindow;
};

}  // namespace quillet
