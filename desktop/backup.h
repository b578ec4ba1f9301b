#pragma once

#include <QObject>
#include <QPointer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/background_jobs.h"
#include "platform/file_write.h"

class QDateTime;
class QWidget;

namespace quillet {

class TFrmProgressDlg;
class TQlSettings;

// Days between automatic backups for the BackupInterval setting: 1 weekly,
// 2 monthly, anything else daily.
int BackupIntervalDays(int interval);

// Whether an automatic backup is due now (local time as days since
// 1899-12-30, the settings' date form). With AutoBackup off, never. Without a
// recorded last backup the clock starts now: the time is recorded and nothing
// is due yet.
bool IsBackupDue(TQlSettings& settings, double now);
bool IsBackupDue(TQlSettings& settings);

inline constexpr std::string_view kBackupExtension = ".tamberkeychain_backup";

// The vault folder's name without its extension: what backup names start with.
std::string BackupBaseName(const std::string& keychainPath);

// The time stamp of a backup name: "yyyy-mm-dd hhnnss" in local time.
std::string BackupTimeStamp(const QDateTime& time);

// False when the folder is missing, or when one of its item files (".quillet",
// not a conflict copy with "(" or ")" in its name) would have an archive path
// ("Vault.tamberkeychain/data/default/NAME.quillet") over 100 characters.
bool CanBackup(const std::string& keychainPath);

// Whether the file name is one of the vault's backups: exactly
// "<base name> yyyy-mm-dd hhnnss[ (N)].tamberkeychain_backup", ignoring case.
// "Personal 2 ..." is no backup of "Personal".
bool IsBackupOf(std::string_view fileName, std::string_view baseName);

struct TBackupFile {
    std::string Path;
    std::int64_t Time = 0;  // last write, Unix seconds
};

// The vault's backups in the folder, oldest first; empty when the folder is
// no folder.
std::vector<TBackupFile> ListBackupsIn(const std::string& backupFolder, const std::string& keychainPath);
// The same in the BackupPath folder (not made when missing).
std::vector<TBackupFile> ListBackups(TQlSettings& settings, const std::string& keychainPath);

// At least 10 bytes that start a gzip stream (1F 8B 08, flags below 32).
bool IsGzipFile(const std::string& path);

// Writes a backup of the vault folder into the backup folder (made when
// missing) and returns its path: a gzip-compressed ustar archive, written to a
// hidden temporary file there, read back, and only then renamed to
// "<base name> <stamp>.tamberkeychain_backup" (" (2)", " (3)"... when that
// name is taken). The file has mode 0600. A vault file that cannot be opened
// is left out. Raises EQuillet, leaving nothing behind, when the backup cannot
// be written or a name does not fit the archive format; stopRequested, polled
// between files and before the file takes its name, ends it the same way. The
// archive's bytes go through write (empty: ::write).
std::string WriteBackup(const std::string& keychainPath, const std::string& backupFolder,
                        const std::string& stamp, const std::function<bool()>& stopRequested = {},
                        const platform::FileWrite& write = {});

// Deletes the vault's oldest backups in the folder until at most keep remain
// (keep 0 or less: none is deleted). The files deleted.
std::vector<std::string> PruneBackups(const std::string& backupFolder, const std::string& keychainPath,
                                      int keep);

// How a backup thread ended.
struct TBackupResult {
    bool Automatic = false;
    std::string File;   // the new backup; empty when none was made
    std::string Error;  // why none was made; empty when stopped or done
};
using TBackupDoneHandler = std::function<void(const TBackupResult&)>;

// One backup, run as a background job. Everything that touches settings or
// windows runs on the user-interface thread: the settings are read before the
// job starts, the progress window comes and goes there.
class TQlBackup {
public:
    bool Automatic = false;
    std::string KeychainPath;
    QPointer<QWidget> Owner;
    QPointer<TFrmProgressDlg> Progress;

    std::string BackupFolder;  // read from the settings before the start
    int BackupGrowth = 0;
    platform::FileWrite Write;  // empty: ::write
    TBackupResult Result;

    // On the user-interface thread: the progress window of a manual backup,
    // owned by the owner, and its release.
    void ShowProgress();
    void HideProgress();

    // On the job's thread.
    void Run(platform::BackgroundJob& job);
};

// The backups one owner (the main window's backup commands) started and has
// not heard back from, on the user-interface thread. When it goes, its running
// backups are asked to stop, which leaves no file, and their handlers never run.
class TQlBackups {
public:
    // write: how the backups write their archives; empty: ::write.
    explicit TQlBackups(platform::FileWrite write = {});
    ~TQlBackups();
    TQlBackups(const TQlBackups&) = delete;
    TQlBackups& operator=(const TQlBackups&) = delete;

    // Starts a backup of the vault folder: a manual one shows the progress
    // window over the owner; an automatic one records the time of the last
    // automatic backup first (so a failed one is not retried before the next
    // interval) and afterwards deletes its oldest backups beyond the number
    // kept. The settings give the folder and the number kept and take the
    // time. onDone (may be empty) runs on the user-interface thread when the
    // job has ended, unless the owner is gone by then.
    void Start(TQlSettings& settings, QWidget* owner, const std::string& keychainPath, bool automatic,
               TBackupDoneHandler onDone);

    bool Running() const { return !m_running.empty(); }
    // An automatic backup of this vault folder is running.
    bool AutomaticRunning(const std::string& keychainPath) const;

private:
    platform::FileWrite m_write;
    std::vector<std::shared_ptr<TQlBackup>> m_running;
    // Bounds the jobs: once it goes they are cancelled and their handlers dropped.
    QObject m_jobsReceiver;
};

}  // namespace quillet
