// The main window's window messages: the ones it posts itself, the ones other
// processes send (a second start, the add-ons around a save), the folder watch,
// the update check and the restore of a maximised window.

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QWindowStateChangeEvent>
#include <cmath>
#include <exception>

#include "desktop/backup.h"
#include "desktop/category_list.h"
#include "desktop/forms/main_form.h"
#include "desktop/item_list.h"
#include "desktop/update_check_service.h"
#include "desktop/update_service.h"
#include "platform/global_atoms.h"
#include "platform/message_window.h"
#include "vault/desktop_messages.h"
#include "vault/directory_watch.h"
#include "vault/keychain.h"
#include "vault/settings.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {

// From desktop/auto_type.h, which cannot share a file with vault/keychain.h
// (each has its own window handle type).
void RestoreMainWindow(QWidget* mainForm);

namespace {

const QString kAppTitle = QStringLiteral("Quillet");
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

void TFrmQlMain::InitWindowMessages() {
    EndApplication = [] { QCoreApplication::quit(); };
    m_watchResume = new QTimer(this);
    m_watchResume->setSingleShot(true);
    m_watchResume->setInterval(kDefaultWatchSuspendMs);
    // An add-on that stopped the watch and never said its save was done
    // (it crashed, or its message was lost) must not leave it off for good.
    connect(m_watchResume, &QTimer::timeout, this, [this] { m_watch->SetActive(!m_keychain->Locked()); });

    connect(this, &TFrmQlMain::FolderChanged, this, &TFrmQlMain::FolderChangedHandler);
    connect(acCheckForNewVersion, &QAction::triggered, this, &TFrmQlMain::acCheckForNewVersionExecute);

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

std::int64_t TFrmQlMain::HandleWindowMessage(const platform::WindowMessage& message) {
    const bool fromOther = message.connection != 0;
    if (!AcceptDesktopMessage(message.msg, fromOther,
                              fromOther ? ProcessUid(message.senderPid) : std::nullopt))
        return 0;
    if (!m_keychain)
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

void TFrmQlMain::CheckForUpdateMessage() {
    emit UpdateCheckDue();
    // Failures are silent here: nobody asked for this check.
    IQlUpdateCheck& check = m_updateCheck ? *m_updateCheck : UpdateCheck();
    const TUpdateCheckResult result = check.CheckForUpdate(
        this, kAppTitle, [this](qint64 maximum, qint64 position) { ShowDownloadProgress(position, maximum); },
        [this] { CloseDownloadProgress(); });
    if (result.offered) {
        if (result.installerStarted)
            EndApplication();
        return;
    }
    if (IsBackupDue())
        QMetaObject::invokeMethod(this, "AutoBackupMessage", Qt::QueuedConnection);
}

void TFrmQlMain::acCheckForNewVersionExecute() {
    IQlUpdateCheck& check = m_updateCheck ? *m_updateCheck : UpdateCheck();
    const TUpdateCheckResult result = check.CheckForUpdate(
        this, kAppTitle, [this](qint64 maximum, qint64 position) { ShowDownloadProgress(position, maximum); },
        [this] { CloseDownloadProgress(); });
    if (result.offered) {
        if (result.installerStarted)
            EndApplication();
        return;
    }
    if (!result.error.isEmpty())
        Dialogs().MessageBox(this, TMsgDlgType::mtError, kAppTitle, result.error, mbOK);
    else if (!result.cancelled)
        ShowUpToDate(kAppTitle);
}

void TFrmQlMain::BringToFrontMessage() {
    // Also from the tray, where the window is hidden.
    RestoreMainWindow(this);
}

void TFrmQlMain::SuspendWatchMessage() {
    m_watch->SetActive(false);
    m_watchResume->start();
}

void TFrmQlMain::ItemSavedMessage(std::uint16_t atom) {
    m_watchResume->stop();
    TWatchRestore restore(*m_watch, *m_keychain);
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
    if (malformed || OtherFormVisible() || m_keychain->Locked())
        return;
    try {
        if (TQlCustomCategory* category = CurrentCategory())
            ReloadCategory(category, uuid);
    } catch (const std::exception&) {
        // The sender waits on us; the next change of the folder refreshes again.
    }
}

void TFrmQlMain::FolderChangedHandler() {
    if (OtherFormVisible() || m_keychain->Locked())
        return;
    if (TQlCustomCategory* category = CurrentCategory())
        ReloadCategory(category, {});
}

void TFrmQlMain::SetWatchSuspendTimeout(int milliseconds) {
    m_watchResume->setInterval(milliseconds);
}

bool TFrmQlMain::OtherFormVisible() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible())
            continue;
        // Menus, tool tips and pop-ups are not forms.
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet)
            return true;
    }
    return false;
}

QString TFrmQlMain::DownloadProgressText(qint64 position, qint64 total) {
    // A server may announce no length: then there is no share to show.
    long percent = 0;
    if (total > 0 && position > 0)
        percent = std::lrint(static_cast<double>(position) * 100.0 / static_cast<double>(total));
    return QStringLiteral("Downloading update... (%1%)").arg(percent);
}

void TFrmQlMain::ShowDownloadProgress(qint64 position, qint64 total) {
    const QString text = DownloadProgressText(position, total);
    if (m_downloadProgress)
        SetProgressMessage(m_downloadProgress.get(), text);
    else
        m_downloadProgress = ShowProgress(this, text, false);
}

void TFrmQlMain::CloseDownloadProgress() {
    m_downloadProgress.reset();
}

int TFrmQlMain::RestoredListHeight(int toolbarHeight, int detailTop, int normalHeight, int listTop,
                                   int categoriesBottom) {
    if (toolbarHeight + detailTop < normalHeight)
        return -1;
    return std::max(1, categoriesBottom - listTop);
}

void TFrmQlMain::WindowStateChanging(QEvent* event) {
    if (event->type() != QEvent::WindowStateChange || !Splitter1)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (!(change->oldState() & Qt::WindowMaximized) ||
        (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        return;
    // The panes still have their maximised layout; the restored window may be
    // too short to show the detail pane below the list.
    const int listTop = lvItems->mapTo(this, QPoint(0, 0)).y();
    const int categoriesBottom = lbCategories->mapTo(this, QPoint(0, lbCategories->height())).y();
    const int detailTop = sbItem->mapTo(centralWidget(), QPoint(0, 0)).y();
    const int height =
        RestoredListHeight(TB->height(), detailTop, normalGeometry().height(), listTop, categoriesBottom);
    if (height < 0)
        return;
    const QList<int> sizes = Splitter2->sizes();
    if (sizes.size() == 2)
        Splitter2->setSizes({height, std::max(1, sizes[0] + sizes[1] - height)});
    SetSettingInt(kSettingSplitHorz, height);
}

}  // namespace quillet
