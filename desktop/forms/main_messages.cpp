#include "desktop/forms/main_messages.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <exception>

#include "desktop/backup.h"
#include "desktop/update_check_service.h"
#include "desktop/update_service.h"
#include "platform/global_atoms.h"
#include "platform/message_window.h"
#include "vault/app/desktop_messages.h"
#include "vault/files/directory_watch.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/window_names.h"

namespace quillet {

// From desktop/auto_type.h, which cannot share a file with vault/keychain/keychain.h
// (each has its own window handle type).
void RestoreMainWindow(QWidget* mainForm);

namespace {

constexpr int kDefaultWatchSuspendMs = 30000;

// Puts the folder watch back as the lock state wants it, however the scope ends.
class TWatchRestore {
public:
    TWatchRestore(TDirectoryWatch& watch, TKeychain& keychain) : m_watch(watch), m_keychain(keychain) {}
    ~TWatchRestore() { m_watch.SetActive(!m_keychain.Locked()); }
    TWatchRestore(const TWatchRestore&) = delete;
    TWatchRestore& operator=(const TWatchRestore&) = delete;

private:
    TDirectoryWatch& m_watch;
    TKeychain& m_keychain;
};

}  // namespace

TQlMainMessages::TQlMainMessages(TQlSettings& settings, QWidget& window, TKeychain& keychain,
                                 TDirectoryWatch& watch, IQlUpdateCheck& updateCheck, IQlDialogs& dialogs,
                                 std::function<void(const std::string& uuid)> reloadShown)
    : m_settings(settings),
      m_window(window),
      m_keychain(keychain),
      m_watch(watch),
      m_updateCheck(updateCheck),
      m_dialogs(dialogs),
      m_reloadShown(std::move(reloadShown)) {
    EndApplication = [] { QCoreApplication::quit(); };
    m_watchResume = new QTimer(this);
    m_watchResume->setSingleShot(true);
    m_watchResume->setInterval(kDefaultWatchSuspendMs);
    // An add-on that stopped the watch and never said its save was done
    // (it crashed, or its message was lost) must not leave it off for good.
    connect(m_watchResume, &QTimer::timeout, this, [this] { m_watch.SetActive(!m_keychain.Locked()); });

    // Other processes find the window by its class. Without the socket the
    // window works on; only a second start and the add-ons cannot reach it.
    try {
        m_messageWindow = std::make_shared<platform::MessageWindow>(kMainWindowClass);
        m_messageWindow->OnMessage = [this](const platform::WindowMessage& message) {
            return HandleWindowMessage(message);
        };
    } catch (const std::exception&) {
        m_messageWindow.reset();
    }
}

TQlMainMessages::~TQlMainMessages() = default;

std::int64_t TQlMainMessages::HandleWindowMessage(const platform::WindowMessage& message) {
    const bool fromOther = message.connection != 0;
    if (!AcceptDesktopMessage(message.msg, fromOther,
                              fromOther ? ProcessUid(message.senderPid) : std::nullopt))
        return 0;
    switch (message.msg) {
        case quillet::BringToFrontMessage:
            BringToFrontMessage();
            return 1;
        case quillet::SuspendWatchMessage:
            SuspendWatchMessage();
            return 1;
        case quillet::ItemSavedMessage: {
            const std::int64_t atom = message.lParam;
            ItemSavedMessage(atom > 0 && atom <= 0xFFFF ? static_cast<std::uint16_t>(atom) : 0);
            return 1;
        }
        default:
            return 0;
    }
}

bool TQlMainMessages::RunUpdateCheck(TUpdateCheckResult& result) {
    result = m_updateCheck.CheckForUpdate(
        &m_window, kAppTitle,
        [this](qint64 maximum, qint64 position) { ShowDownloadProgress(position, maximum); },
        [this] { CloseDownloadProgress(); });
    if (result.offered && result.installerStarted)
        EndApplication();
    return result.offered;
}

void TQlMainMessages::CheckForUpdateQuietly() {
    // Failures are silent here: nobody asked for this check.
    TUpdateCheckResult result;
    if (RunUpdateCheck(result))
        return;
    if (IsBackupDue(m_settings))
        emit BackupWanted();
}

void TQlMainMessages::CheckForNewVersion() {
    TUpdateCheckResult result;
    if (RunUpdateCheck(result))
        return;
    if (!result.error.isEmpty())
        m_dialogs.MessageBox(&m_window, TMsgDlgType::mtError, kAppTitle, result.error, mbOK);
    else if (!result.cancelled)
        ShowUpToDate(m_dialogs, kAppTitle);
}

void TQlMainMessages::BringToFrontMessage() {
    // Also from the tray, where the window is hidden.
    RestoreMainWindow(&m_window);
}

void TQlMainMessages::SuspendWatchMessage() {
    m_watch.SetActive(false);
    m_watchResume->start();
}

void TQlMainMessages::ItemSavedMessage(std::uint16_t atom) {
    m_watchResume->stop();
    TWatchRestore restore(m_watch, m_keychain);
    std::string uuid;
    bool malformed = false;
    if (atom != 0) {
        // The atom is ours to delete, whatever its name holds.
        const std::optional<std::string> name = platform::GlobalAtoms::GetName(atom);
        platform::GlobalAtoms::Delete(atom);
        if (name && IsItemId(*name))
            uuid = *name;
        else
            malformed = true;
    }
    if (malformed || OtherFormVisible() || m_keychain.Locked())
        return;
    try {
        m_reloadShown(uuid);
    } catch (const std::exception&) {
        // The sender waits on us; the next change of the folder refreshes again.
    }
}

void TQlMainMessages::FolderChangedHandler() {
    if (OtherFormVisible() || m_keychain.Locked())
        return;
    m_reloadShown({});
}

void TQlMainMessages::SetWatchSuspendTimeout(int milliseconds) {
    m_watchResume->setInterval(milliseconds);
}

bool TQlMainMessages::OtherFormVisible() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == &m_window || !w->isVisible())
            continue;
        // Menus, tool tips and pop-ups are not forms.
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet)
            return true;
    }
    return false;
}

QString TQlMainMessages::DownloadProgressText(qint64 position, qint64 total) {
    // A server may announce no length: then there is no share to show.
    long percent = 0;
    if (total > 0 && position > 0)
        percent = std::lrint(static_cast<double>(position) * 100.0 / static_cast<double>(total));
    return QStringLiteral("Downloading update... (%1%)").arg(percent);
}

void TQlMainMessages::ShowDownloadProgress(qint64 position, qint64 total) {
    const QString text = DownloadProgressText(position, total);
    if (m_downloadProgress)
        SetProgressMessage(m_downloadProgress.get(), text);
    else
        m_downloadProgress = ShowProgress(&m_window, text, false);
}

void TQlMainMessages::CloseDownloadProgress() {
    m_downloadProgress.reset();
}

}  // namespace quillet
