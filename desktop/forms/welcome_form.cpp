#include "desktop/forms/welcome_form.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <exception>

#include "desktop/forms/main_form.h"
#include "desktop/forms/new_keychain.h"
#include "platform/message_window.h"
#include "vault/app/desktop_messages.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"
#include "widgets/error_dlg.h"
#include "widgets/window_names.h"

namespace quillet {

// From desktop/auto_type.h, which cannot share a file with vault/keychain/keychain.h
// (each has its own window handle type).
void RestoreMainWindow(QWidget* mainForm);

namespace {
constexpr int kWelcomeWidth = 400;
constexpr int kWelcomeHeight = 249;

// Keeps the designed place; grows only where the font needs more room.
void Place(QPushButton* button, int x, int y, int width, int height) {
    const QSize size = button->sizeHint().expandedTo(QSize(width, height));
    button->setGeometry(x, y, size.width(), size.height());
}
}  // namespace

QPixmap TFrmQlWelcome::Picture(const QFont& font) {
    QPixmap picture = WelcomePicture();
    if (picture.isNull()) {
        picture = QPixmap(kWelcomeWidth, kWelcomeHeight);
        picture.fill(QColor(64, 42, 30));
    }
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    QFont text = font;
    text.setPointSize(12);
    painter.setFont(text);
    painter.drawText(QRect(56, 24, kWelcomeWidth - 56, kWelcomeHeight - 24), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Welcome to Quillet"));
    text.setPointSize(8);
    painter.setFont(text);
    painter.drawText(QRect(56, 64, kWelcomeWidth - 56, kWelcomeHeight - 64), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("What would you like to do now?"));
    return picture;
}

TFrmQlWelcome::TFrmQlWelcome(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep,
                             TKeychainServices keychain, QWidget* parent)
    : QDialog(parent),
      m_settings(settings),
      m_dialogs(dialogs),
      m_beep(beep),
      m_keychain(std::move(keychain)) {
    setObjectName(QStringLiteral("FrmQlWelcome"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Quillet"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);

    imgWelcome = new QLabel(this);
    imgWelcome->setObjectName(QStringLiteral("imgWelcome"));
    imgWelcome->setGeometry(0, 0, kWelcomeWidth, kWelcomeHeight);
    imgWelcome->setPixmap(Picture(font()));

    btnCreateNew = new QPushButton(QStringLiteral("Create new %1...").arg(kVaultName), this);
    btnCreateNew->setObjectName(QStringLiteral("btnCreateNew"));
    Place(btnCreateNew, 56, 120, 185, 25);
    btnOpenExisting = new QPushButton(QStringLiteral("Open existing %1...").arg(kVaultName), this);
    btnOpenExisting->setObjectName(QStringLiteral("btnOpenExisting"));
    Place(btnOpenExisting, 56, 160, 185, 25);
    btnExit = new QPushButton(QStringLiteral("Exit"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    Place(btnExit, kWelcomeWidth - 16 - std::max(75, btnExit->sizeHint().width()), 208, 75, 25);
    for (QPushButton* b : {btnCreateNew, btnOpenExisting, btnExit})
        b->setAutoDefault(false);
    btnCreateNew->setDefault(true);
    setFixedSize(kWelcomeWidth, kWelcomeHeight);
    // Placed by us, so the dialogs it opens know where it is and centre over it.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(screen->availableGeometry().center() - rect().center());

    connect(btnCreateNew, &QPushButton::clicked, this, &TFrmQlWelcome::btnCreateNewClick);
    connect(btnOpenExisting, &QPushButton::clicked, this, &TFrmQlWelcome::btnOpenExistingClick);
    // Esc reaches reject() too.
    connect(btnExit, &QPushButton::clicked, this, &TFrmQlWelcome::reject);
    btnCreateNew->setFocus();

    // A second start finds this dialog while it exists; without the socket the
    // dialog still works, it just cannot be brought forward.
    try {
        m_messageWindow = std::make_unique<platform::MessageWindow>(kWelcomeWindowClass);
        m_messageWindow->OnMessage = [this](const platform::WindowMessage& message) -> std::int64_t {
            const bool fromOther = message.connection != 0;
            if (!AcceptDesktopMessage(message.msg, fromOther,
                                      fromOther ? ProcessUid(message.senderPid) : std::nullopt))
                return 0;
            if (message.msg != quillet::BringToFrontMessage)
                return 0;
            BringToFrontMessage();
            return 1;
        };
    } catch (const std::exception&) {
        m_messageWindow.reset();
    }
}

TFrmQlWelcome::~TFrmQlWelcome() = default;

void TFrmQlWelcome::btnCreateNewClick() {
    try {
        TKeychain keychain(m_keychain);
        if (NewKeychainDialog(this, m_settings, m_dialogs, keychain))
            accept();
    } catch (const std::exception& e) {
        ShowError(m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlWelcome::btnOpenExistingClick() {
    try {
        const std::string path = AskForKeychainFolder(m_dialogs, this, m_beep, GetUserDataFolder(true));
        if (path.empty())
            return;
        m_settings.Set(setting::Location, path);
        accept();
    } catch (const std::exception& e) {
        ShowError(m_beep, QString::fromStdString(e.what()));
    }
}

void TFrmQlWelcome::BringToFrontMessage() {
    RestoreMainWindow(this);
}

}  // namespace quillet
