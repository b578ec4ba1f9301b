#include "desktop/backup.h"
#include "desktop/setting_dates.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/files/tw_file.h"
#include "vault/ui/progress_dlg_form.h"
#include "widgets/window_names.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// The longest archive path an item file may have: the plain tar name field.
constexpr std::size_t kMaxItemPathLength = 100;

// Ends a backup that was asked to stop; not an error to report.
class EBackupStopped : public EQuillet {
public:
    EBackupStopped() : EQuillet("The backup was stopped.") {}
};

std::string FileNameOf(const std::string& path) {
    return fs::path(platform::WithoutTrailingSlash(path)).filename().string();
}

using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;
using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveEntry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// The compressed bytes go straight to the temporary file; a short write fails
// the whole archive instead of leaving a truncated one behind.
struct TSink {
    int Fd = -1;
    const platform::FileWrite* Write = nullptr;
};

la_ssize_t SinkWrite(archive* a, void* data, const void* buffer, size_t length) {
    auto* sink = static_cast<TSink*>(data);
    size_t done = 0;
    while (done < length) {
        const char* from = static_cast<const char*>(buffer) + done;
        const ssize_t n = *sink->Write ? (*sink->Write)(sink->Fd, from, length - done)
                                       : ::write(sink->Fd, from, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing makes no progress: a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            archive_set_error(a, error, "%s", std::strerror(error));
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<la_ssize_t>(length);
}

struct TWrittenEntry {
    std::string Name;
    la_int64_t Size = 0;
};

// The whole file, or false when it cannot be opened or read. Read at once so
// the size in the header is the size written, even while the file is replaced.
bool ReadWholeFile(const std::string& path, std::string& bytes, time_t& mtime) {
    // A file replaced this moment may be missing for an instant: one more try.
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt)
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    platform::UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    mtime = st.st_mtim.tv_sec;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

class TArchiveWriter {
public:
    TArchiveWriter(int fd, const std::function<bool()>& stopRequested, const platform::FileWrite& write)
        : m_archive(archive_write_new(), &archive_write_free), m_stop(stopRequested) {
        m_sink.Fd = fd;
        m_sink.Write = &write;
        if (!m_archive || archive_write_set_format_ustar(m_archive.get()) != ARCHIVE_OK ||
            archive_write_add_filter_gzip(m_archive.get()) != ARCHIVE_OK ||
            // The gzip stream ends where it ends, without zeros padding it to a block.
            archive_write_set_bytes_in_last_block(m_archive.get(), 1) != ARCHIVE_OK ||
            archive_write_open(m_archive.get(), &m_sink, nullptr, SinkWrite, nullptr) != ARCHIVE_OK)
            Fail("Cannot start the archive");
    }

    void AddFolder(const std::string& name) { Add(name + "/", AE_IFDIR, 0755, 0, {}); }

    // Each folder's entries in the order the file system lists them; a
    // sub-folder's contents follow its own entry at once.
    void AddFolderToTar(const std::string& folder, const std::string& name) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (m_stop && m_stop())
                throw EBackupStopped();
            const std::string child = name + "/" + it->path().filename().string();
            const fs::file_status status = it->symlink_status(ec);
            if (ec) {
                ec.clear();
                continue;
            }
            // Links are never followed out of the vault.
            if (fs::is_directory(status)) {
                AddFolder(child);
                AddFolderToTar(it->path().string(), child);
            } else if (fs::is_regular_file(status)) {
                std::string bytes;
                time_t mtime = 0;
                if (ReadWholeFile(it->path().string(), bytes, mtime))
                    Add(child, AE_IFREG, 0644, mtime, bytes);
            }
        }
        if (ec)
            throw EQuillet("Cannot read the folder " + folder + ": " + ec.message());
    }

    void Close() {
        if (archive_write_close(m_archive.get()) != ARCHIVE_OK)
            Fail("Cannot finish the archive");
    }

    const std::vector<TWrittenEntry>& Entries() const { return m_entries; }

private:
    void Add(const std::string& name, unsigned type, int perm, time_t mtime, const std::string& bytes) {
        ArchiveEntry entry(archive_entry_new(), &archive_entry_free);
        // The names' own bytes (UTF-8), whatever the process's locale.
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), type);
        archive_entry_set_perm(entry.get(), perm);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        archive_entry_set_mtime(entry.get(), mtime, 0);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        // The plain tar header has room for 255 characters only when the name
        // splits at a "/" into 155 + 100; beyond that the backup is refused,
        // never written with a shortened name.
        if (archive_write_header(m_archive.get(), entry.get()) != ARCHIVE_OK)
            Fail("Cannot store \"" + name + "\" in the backup");
        if (!bytes.empty() && archive_write_data(m_archive.get(), bytes.data(), bytes.size()) !=
                                  static_cast<la_ssize_t>(bytes.size()))
            Fail("Cannot store \"" + name + "\" in the backup");
        m_entries.push_back({name, static_cast<la_int64_t>(bytes.size())});
    }

    [[noreturn]] void Fail(const std::string& what) {
        const char* reason = m_archive ? archive_error_string(m_archive.get()) : nullptr;
        throw EQuillet(what + ": " + (reason ? reason : "out of memory") + ".");
    }

    ArchiveWriter m_archive;
    TSink m_sink;
    std::function<bool()> m_stop;
    std::vector<TWrittenEntry> m_entries;
};

// Reads the finished file back: every entry as written, every byte
// decompressed, so a damaged file never takes a backup's name.
void VerifyBackup(const std::string& path, const std::vector<TWrittenEntry>& written) {
    ArchiveReader reader(archive_read_new(), &archive_read_free);
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open_filename(reader.get(), path.c_str(), 65536) != ARCHIVE_OK)
        throw EQuillet("Cannot read the new backup back.");
    std::size_t index = 0;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (index >= written.size() || !name || written[index].Name != name ||
            archive_entry_size(entry) != written[index].Size ||
            archive_read_data_skip(reader.get()) != ARCHIVE_OK)
            break;
        ++index;
    }
    if (rc != ARCHIVE_EOF || index != written.size()) {
        const char* reason = archive_error_string(reader.get());
        throw EQuillet(std::string("The new backup does not read back as written") + (reason ? ": " : "") +
                       (reason ? reason : "") + ".");
    }
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames without replacing: two backups in one second get " (2)", " (3)"...
std::string PlaceBackup(const std::string& temp, const std::string& folder, const std::string& stem) {
    for (int n = 1; n < 1000; ++n) {
        const std::string target =
            JoinPath(folder, stem + (n > 1 ? " (" + std::to_string(n) + ")" : std::string()) +
                                 std::string(kBackupExtension));
        int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without the flag: a hard link never replaces either.
            rc = ::link(temp.c_str(), target.c_str());
            if (rc == 0)
                ::unlink(temp.c_str());
        }
        if (rc == 0)
            return target;
        if (errno != EEXIST)
            throw EQuillet("Cannot name the backup " + target + ": " + std::strerror(errno) + ".");
    }
    throw EQuillet("Cannot find a free name for the backup in " + folder + ".");
}

// Removes the temporary file unless the backup took its place.
class TTempFile {
public:
    explicit TTempFile(std::string path) : m_path(std::move(path)) {}
    ~TTempFile() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};

constexpr const char* kBackupJobs = "backup";

}  // namespace

int BackupIntervalDays(int interval) {
    switch (interval) {
        case 1:
            return 7;
        case 2:
            return 30;
        default:
            return 1;
    }
}

bool IsBackupDue(TQlSettings& settings, double now) {
    if (!settings.Get(setting::AutoBackup))
        return false;
    const double last = settings.Get(setting::BackupLastCheck);
    if (last > 0)
        return WholeDaysBetween(now, last) >= BackupIntervalDays(settings.Get(setting::BackupInterval));
    settings.Set(setting::BackupLastCheck, now);
    return false;
}

bool IsBackupDue(TQlSettings& settings) {
    return IsBackupDue(settings, NowAsSettingDate());
}

std::string BackupBaseName(const std::string& keychainPath) {
    std::string name = FileNameOf(keychainPath);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string BackupTimeStamp(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmmss")).toStdString();
}

bool CanBackup(const std::string& keychainPath) {
    const std::string vault = platform::WithoutTrailingSlash(keychainPath);
    if (vault.empty() || !IsDirectory(vault))
        return false;
    const std::string vaultName = FileNameOf(vault);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(vault, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!platform::EndsWithTextCtype(name, ".quillet") || name.find_first_of("()") != std::string::npos)
            continue;
        std::error_code statusError;
        if (!it->is_regular_file(statusError))
            continue;
        const std::string archivePath =
            vaultName + "/" + it->path().lexically_relative(vault).generic_string();
        if (archivePath.size() > kMaxItemPathLength)
            return false;
    }
    return true;
}

bool IsBackupOf(std::string_view fileName, std::string_view baseName) {
    const QString pattern =
        QStringLiteral("^%1 \\d{4}-\\d{2}-\\d{2} \\d{6}( \\(\\d+\\))?%2$")
            .arg(QRegularExpression::escape(
                     QString::fromUtf8(baseName.data(), static_cast<int>(baseName.size()))),
                 QRegularExpression::escape(
                     QString::fromUtf8(kBackupExtension.data(), static_cast<int>(kBackupExtension.size()))));
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    return re.match(QString::fromUtf8(fileName.data(), static_cast<int>(fileName.size()))).hasMatch();
}

std::vector<TBackupFile> ListBackupsIn(const std::string& backupFolder, const std::string& keychainPath) {
    std::vector<TBackupFile> list;
    if (backupFolder.empty() || !IsDirectory(backupFolder))
        return list;
    const std::string base = BackupBaseName(keychainPath);
    std::error_code ec;
    for (fs::directory_iterator it(backupFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (!fs::is_regular_file(it->symlink_status(statusError)) ||
            !IsBackupOf(it->path().filename().string(), base))
            continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0)
            list.push_back({it->path().string(), static_cast<std::int64_t>(st.st_mtim.tv_sec)});
    }
    std::sort(list.begin(), list.end(), [](const TBackupFile& a, const TBackupFile& b) {
        return a.Time != b.Time ? a.Time < b.Time : a.Path < b.Path;
    });
    return list;
}

std::vector<TBackupFile> ListBackups(TQlSettings& settings, const std::string& keychainPath) {
    return ListBackupsIn(settings.Get(setting::BackupPath), keychainPath);
}

bool IsGzipFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    platform::UniqueFd guard(fd);
    unsigned char header[10];
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return header[0] == 0x1F && header[1] == 0x8B && header[2] == 0x08 && header[3] < 32;
}

std::string WriteBackup(const std::string& keychainPath, const std::string& backupFolder,
                        const std::string& stamp, const std::function<bool()>& stopRequested,
                        const platform::FileWrite& write) {
    const std::string vault = platform::WithoutTrailingSlash(keychainPath);
    if (vault.empty() || !IsDirectory(vault))
        throw EQuillet(vault + " does not exist.");
    if (backupFolder.empty() || !CreateFolderTree(backupFolder) || !IsDirectory(backupFolder))
        throw EQuillet("Cannot make the backup folder " + backupFolder + ".");

    // Hidden and not named as a backup: a listing never counts a half-written file.
    std::string tempName = JoinPath(backupFolder, ".backup-XXXXXX.part");
    const int fd = ::mkstemps(tempName.data(), 5);
    if (fd < 0)
        throw EQuillet("Cannot write a backup in " + backupFolder + ": " + std::strerror(errno) + ".");
    TTempFile temp(tempName);
    platform::UniqueFd guard(fd);
    ::fchmod(fd, 0600);

    const std::string vaultName = FileNameOf(vault);
    std::vector<TWrittenEntry> entries;
    {
        TArchiveWriter writer(fd, stopRequested, write);
        writer.AddFolder(vaultName);
        writer.AddFolderToTar(vault, vaultName);
        if (stopRequested && stopRequested())
            throw EBackupStopped();
        writer.Close();
        entries = writer.Entries();
    }
    if (::fsync(fd) != 0 || ::close(guard.Release()) != 0)
        throw EQuillet("Cannot write the backup: " + std::string(std::strerror(errno)) + ".");
    VerifyBackup(temp.Path(), entries);
    // Stopped while the last bytes went out: still no backup to name.
    if (stopRequested && stopRequested())
        throw EBackupStopped();

    const std::string target = PlaceBackup(temp.Path(), backupFolder, BackupBaseName(vault) + " " + stamp);
    temp.Keep();
    SyncFolder(backupFolder);
    return target;
}

std::vector<std::string> PruneBackups(const std::string& backupFolder, const std::string& keychainPath,
                                      int keep) {
    std::vector<std::string> deleted;
    if (keep <= 0)
        return deleted;
    std::vector<TBackupFile> list = ListBackupsIn(backupFolder, keychainPath);
    while (list.size() > static_cast<std::size_t>(keep)) {
        if (RemoveFile(list.front().Path))
            deleted.push_back(list.front().Path);
        list.erase(list.begin());
    }
    return deleted;
}

void TQlBackup::ShowProgress() {
    Progress = quillet::ShowProgress(
                   Owner, QStringLiteral("Please wait while we back up your %1...").arg(kVaultName), false)
                   .release();
}

void TQlBackup::HideProgress() {
    delete Progress.data();
}

void TQlBackup::Run(platform::BackgroundJob& job) {
    try {
        if (job.Cancelled())
            return;
        const std::string stamp = BackupTimeStamp(QDateTime::currentDateTime());
        Result.File = WriteBackup(
            KeychainPath, BackupFolder, stamp, [&job] { return job.Cancelled(); }, Write);
        // Old backups go only once the new one is complete.
        if (Automatic && BackupGrowth > 0)
            PruneBackups(BackupFolder, KeychainPath, BackupGrowth);
    } catch (const EBackupStopped&) {
        Result.File.clear();
    } catch (const std::exception& e) {
        Result.Error = e.what();
    }
}

TQlBackups::TQlBackups(platform::FileWrite write) : m_write(std::move(write)) {}

TQlBackups::~TQlBackups() {
    for (const std::shared_ptr<TQlBackup>& backup : m_running)
        backup->HideProgress();
}

bool TQlBackups::AutomaticRunning(const std::string& keychainPath) const {
    const std::string vault = platform::WithoutTrailingSlash(keychainPath);
    for (const std::shared_ptr<TQlBackup>& backup : m_running)
        if (backup->Automatic && platform::WithoutTrailingSlash(backup->KeychainPath) == vault)
            return true;
    return false;
}

void TQlBackups::Start(TQlSettings& settings, QWidget* owner, const std::string& keychainPath, bool automatic,
                       TBackupDoneHandler onDone) {
    auto backup = std::make_shared<TQlBackup>();
    backup->Automatic = automatic;
    backup->KeychainPath = keychainPath;
    backup->Owner = owner;
    backup->Write = m_write;
    backup->Result.Automatic = automatic;
    if (automatic)
        settings.Set(setting::BackupLastCheck, NowAsSettingDate());
    else
        backup->ShowProgress();
    backup->BackupFolder = settings.Get(setting::BackupPath, true);
    backup->BackupGrowth = settings.Get(setting::BackupGrowth);
    m_running.push_back(backup);

    const bool hadOwner = owner != nullptr;
    platform::RunInBackground(
        kBackupJobs, &m_jobsReceiver, [backup](platform::BackgroundJob& job) { backup->Run(job); },
        [this, backup, hadOwner, onDone = std::move(onDone)] {
            backup->HideProgress();
            m_running.erase(std::remove(m_running.begin(), m_running.end(), backup), m_running.end());
            if (onDone && (!hadOwner || backup->Owner))
                onDone(backup->Result);
        });
}

}  // namespace quillet
