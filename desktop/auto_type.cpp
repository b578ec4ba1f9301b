#include "desktop/auto_type.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <string>

#include "desktop/forms/again_message_dlg.h"
#include "desktop/forms/auto_type_form.h"
#include "platform/crypt2.h"
#include "platform/x11_windows.h"
#include "vault/app/settings.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

// The keycodes bound to characters stay so long, so the target has read the
// keys typed on them.
constexpr int kRestoreKeyboardMs = 1000;

// UTF-32 for the windows layer, wiped when done: it may hold a password.
platform::crypt2::SecretText<std::u32string> Utf32Text(const QString& text) {
    platform::crypt2::SecretText<std::u32string> secret;
    std::u32string& out = secret.Edit();
    // Reserved once and filled in place: no copy is left behind in freed memory.
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return secret;
}

class TX11AutoType : public IQlAutoType {
public:
    TX11AutoType(TQlSettings& settings, IQlDialogs& dialogs,
                 std::unique_ptr<platform::DesktopWindows> windows, std::function<TWindowHandle()> mainWindow,
                 const QString& whyNotAvailable)
        : m_settings(settings),
          m_dialogs(dialogs),
          m_windows(std::move(windows)),
          m_mainWindow(std::move(mainWindow)),
          m_why(whyNotAvailable) {
        if (m_why.isEmpty())
            m_why = QObject::tr("Auto-Type is not available in this session.");
        m_restore.setSingleShot(true);
        QObject::connect(&m_restore, &QTimer::timeout, [this] {
            if (m_windows)
                m_windows->RestoreKeyboard();
        });
    }

    ~TX11AutoType() override {
        if (m_windows)
            m_windows->RestoreKeyboard();
    }

    bool Available(QString* why) override {
        if (!m_windows && why)
            *why = m_why;
        return m_windows != nullptr;
    }

    TWindowHandle FindAutoTypeTarget() override {
        if (!m_windows)
            return 0;
        const auto below = m_windows->VisibleWindowsBelow(m_mainWindow());
        return below.empty() ? 0 : below.front().id;
    }

    int ConfirmAutoType(QWidget* owner, const QString& what, TWindowHandle& target) override {
        if (!m_windows) {
            m_dialogs.MessageBox(owner, TMsgDlgType::mtInformation, QObject::tr("Auto-Type"), m_why, mbOK);
            return mrCancel;
        }
        bool ask = true;
        const int answer = GetAgainAnswer(m_settings, kAgainAutoType, ask);
        if (!ask)
            return answer;

        TFrmAutoType form(owner);
        form.SetWhat(what);
        for (const auto& window : m_windows->VisibleWindowsBelow(m_mainWindow()))
            form.AddWindow(QString::fromUtf8(window.title), window.id);
        form.SelectWindow(target);
        const int result = form.exec();
        if (const TWindowHandle picked = form.SelectedWindow())
            target = picked;
        // Only an OK is remembered: a Cancel must not turn the question off
        // and type into whatever window lies below next time.
        if (result == mrOk && form.DontShowAgain())
            StoreAgainAnswer(m_settings, kAgainAutoType, mrOk);
        return result;
    }

    TAutoTypeResult TypeText(TWindowHandle target, const QString& text) override {
        if (text.isEmpty())
            return TAutoTypeResult::Typed;
        if (const auto result = BringToFront(target); result != TAutoTypeResult::Typed)
            return result;
        const auto keys = Utf32Text(text);
        return Finish(m_windows->TypeText(target, keys.Get()));
    }

    TAutoTypeResult TypeLogin(TWindowHandle target, const QString& userName, const QString& password,
                              bool pressEnter) override {
        if (const auto result = BringToFront(target); result != TAutoTypeResult::Typed)
            return result;
        const auto user = Utf32Text(userName);
        const auto secret = Utf32Text(password);
        bool typed = m_windows->TypeText(target, user.Get()) &&
                     m_windows->TypeKey(target, platform::DesktopWindows::Key::Tab) &&
                     m_windows->TypeText(target, secret.Get());
        if (typed && pressEnter)
            typed = m_windows->TypeKey(target, platform::DesktopWindows::Key::Enter);
        return Finish(typed);
    }

private:
    TAutoTypeResult BringToFront(TWindowHandle target) {
        if (!m_windows)
            return TAutoTypeResult::NotAvailable;
        if (target == 0 || !m_windows->IsVisible(target) || !m_windows->ForceForegroundWindow(target))
            return TAutoTypeResult::NoTarget;
        return TAutoTypeResult::Typed;
    }

    TAutoTypeResult Finish(bool typed) {
        m_restore.start(kRestoreKeyboardMs);
        if (typed)
            return TAutoTypeResult::Typed;
        m_dialogs.MessageBox(nullptr, TMsgDlgType::mtWarning, QObject::tr("Auto-Type"),
                             QObject::tr("Auto-Type stopped because another window became active. "
                                         "Nothing more was typed."),
                             mbOK);
        return TAutoTypeResult::TargetLost;
    }

    TQlSettings& m_settings;
    IQlDialogs& m_dialogs;
    std::unique_ptr<platform::DesktopWindows> m_windows;
    std::function<TWindowHandle()> m_mainWindow;
    QString m_why;
    QTimer m_restore;
};

// The main form's window, else the active window; 0 off X11, where a widget
// has no X window.
TWindowHandle MainWindowId(QWidget* mainForm) {
    QWidget* form = mainForm ? mainForm->window() : QApplication::activeWindow();
    if (!form || QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    return static_cast<TWindowHandle>(form->winId());
}

}  // namespace

std::unique_ptr<IQlAutoType> CreateDesktopAutoType(TQlSettings& settings, IQlDialogs& dialogs,
                                                   QWidget* mainForm) {
    std::unique_ptr<platform::DesktopWindows> windows;
    QString why;
    const QString platformName = QGuiApplication::platformName();
    if (platformName != QLatin1String("xcb")) {
        why = QObject::tr(
                  "Auto-Type needs an X11 session: in this one (%1) no program can send keys to "
                  "other programs' windows.")
                  .arg(platformName);
    } else {
        std::string reason;
        windows = platform::OpenDesktopWindows({}, &reason);
        if (!windows)
            why = QObject::tr("Auto-Type is not available: %1").arg(QString::fromStdString(reason));
    }
    QPointer<QWidget> form(mainForm);
    return CreateAutoType(
        settings, dialogs, std::move(windows), [form] { return MainWindowId(form); }, why);
}

std::unique_ptr<IQlAutoType> CreateAutoType(TQlSettings& settings, IQlDialogs& dialogs,
                                            std::unique_ptr<platform::DesktopWindows> windows,
                                            std::function<TWindowHandle()> mainWindow,
                                            const QString& whyNotAvailable) {
    return std::make_unique<TX11AutoType>(settings, dialogs, std::move(windows), std::move(mainWindow),
                                          whyNotAvailable);
}

bool AutoTypeEnter(int autosubmit, bool autoSubmitSetting) {
    if (autosubmit == 1)
        return true;
    if (autosubmit == 2)
        return false;
    return autoSubmitSetting;
}

void RestoreMainWindow(QWidget* mainForm) {
    if (!mainForm)
        return;
    // Back from minimized as it was before (a maximized window stays maximized).
    if (mainForm->isMinimized())
        mainForm->setWindowState(mainForm->windowState() & ~Qt::WindowMinimized);
    if (!mainForm->isVisible())
        mainForm->show();
    mainForm->raise();
    mainForm->activateWindow();
    // Focus-stealing prevention ignores a program's own request; the window
    // manager honours one made on the user's behalf.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        if (const auto windows = platform::OpenDesktopWindows({}, nullptr))
            windows->ForceForegroundWindow(static_cast<TWindowHandle>(mainForm->winId()));
}

}  // namespace quillet
