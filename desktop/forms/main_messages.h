#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTimer;
class QWidget;

namespace quillet {

namespace platform {
class MessageWindow;
struct WindowMessage;
}  // namespace platform
class TDirectoryWatch;
class TFrmProgressDlg;
class IQlDialogs;
class IQlUpdateCheck;
struct TUpdateCheckResult;
class TKeychain;
class TQlSettings;

// The main window's messages: the ones other processes send (a second start,
// an add-on around a save), the folder watch's word that another process
// changed the vault, the update check and its download's progress.
class TQlMainMessages : public QObject {
    Q_OBJECT
public:
    // settings: when a backup is due; updateCheck: the window's update check;
    // dialogs: where a failed check is told. reloadShown refreshes the shown folder, selecting the item with
    // this uuid (empty: the selection as it is).
    TQlMainMessages(TQlSettings& settings, QWidget& window, TKeychain& keychain, TDirectoryWatch& watch,
                    IQlUpdateCheck& updateCheck, IQlDialogs& dialogs,
                    std::function<void(const std::string& uuid)> reloadShown);
    ~TQlMainMessages() override;

    // The handlers of an add-on's messages around a save (atom: a global atom
    // naming the saved item, or 0).
    void SuspendWatchMessage();
    void ItemSavedMessage(std::uint16_t atom);
    // The folder watch saw another process change the vault's files.
    void FolderChangedHandler();
    // How long a watch that another process switched off stays off without
    // word that its save is done (default 30 s).
    void SetWatchSuspendTimeout(int milliseconds);

    // The quiet update check at start-up: failures are not shown, and an
    // automatic backup that is due is asked for (BackupWanted) when no update is offered.
    void CheckForUpdateQuietly();
    // The Check for New Version command: says what it found.
    void CheckForNewVersion();
    // Ends the program once an update's installer runs (tests replace it).
    std::function<void()> EndApplication;
    // The update download's progress dialog, "Downloading update... (n%)"; null when none shows.
    TFrmProgressDlg* DownloadProgress() const { return m_downloadProgress.get(); }
    static QString DownloadProgressText(qint64 position, qint64 total);

signals:
    void BackupWanted();

private:
    // The update check with its download's progress shown; true when an update
    // was offered (the program ends once its installer runs).
    bool RunUpdateCheck(TUpdateCheckResult& result);
    std::int64_t HandleWindowMessage(const platform::WindowMessage& message);
    // A second start asks for the window.
    void BringToFrontMessage();
    // An open dialog may be writing the vault: refreshes wait while one shows.
    bool OtherFormVisible() const;
    void ShowDownloadProgress(qint64 position, qint64 total);
    void CloseDownloadProgress();

    TQlSettings& m_settings;
    QWidget& m_window;
    TKeychain& m_keychain;
    TDirectoryWatch& m_watch;
    IQlUpdateCheck& m_updateCheck;
    IQlDialogs& m_dialogs;
    std::function<void(const std::string&)> m_reloadShown;
    std::shared_ptr<platform::MessageWindow> m_messageWindow;
    std::shared_ptr<TFrmProgressDlg> m_downloadProgress;
    QTimer* m_watchResume = nullptr;
};

}  // namespace quillet
