#include "desktop/restore.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "desktop/backup.h"
#include "desktop/forms/restore_form.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/ui/cursors.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"
#include "widgets/window_names.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// What an archive entry becomes.
enum class TEntryAction { Skip, Folder, File };

struct TEntryPlan {
    TEntryAction Action = TEntryAction::Skip;
    std::string Path;  // below the new vault folder, "/"-separated, no leading or trailing "/"
};

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Where an entry goes, or why it may not be restored at all. A backup holds
// only plain files and folders below the vault folder; anything else in an
// archive is a damaged or hostile file, and the whole restore stops.
TEntryPlan PlanEntry(const std::string& backupFile, const std::string& name, unsigned type, bool hardLink) {
    const auto refuse = [&](const std::string& why) {
        return EQuillet("Cannot restore \"" + backupFile + "\": it holds \"" + name + "\", " + why);
    };
    if (name.empty() || name.find("PaxHeader") != std::string::npos)
        return {};
    if (hardLink || (type != AE_IFREG && type != AE_IFDIR))
        throw refuse("which is a link or a device, not a plain file or folder.");
    if (name.front() == '/' || name.find('\\') != std::string::npos)
        throw refuse("whose name leads outside the vault folder.");
    const std::vector<std::string> parts = SplitPath(name);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        throw refuse("whose name leads outside the vault folder.");
    if (parts.empty() || parts.back().rfind("._", 0) == 0)
        return {};

    // The part from the vault folder's extension on; archives whose top folder
    // is named after the program count the same.
    const std::string lower = platform::FoldedCtype(name);
    constexpr std::string_view kExtension = kKeychainExtension;
    std::string rest;
    if (const auto at = lower.find(kExtension); at != std::string::npos) {
        const std::size_t after = at + kExtension.size();
        // "x.tamberkeychain_old/..." is another folder, not the vault.
        if (after < name.size() && name[after] != '/')
            return {};
        rest = name.substr(after);
    } else if (lower.rfind("quillet/", 0) == 0) {
        rest = name.substr(7);
    } else {
        return {};
    }
    std::string path;
    for (const std::string& part : SplitPath(rest)) {
        if (part == ".")
            continue;
        path += (path.empty() ? "" : "/") + part;
    }
    if (path.empty())
        return {};  // the vault folder itself, made fresh beforehand
    const bool folder = type == AE_IFDIR || name.back() == '/';
    return {folder ? TEntryAction::Folder : TEntryAction::File, path};
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Removes the half-made folder unless the restore completed.
class TNewFolder {
public:
    explicit TNewFolder(std::string path) : m_path(std::move(path)) {}
    ~TNewFolder() {
        if (!m_path.empty()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};

class TExtractor {
public:
    TExtractor(std::string backupFile, std::string root, std::uint64_t maxBytes)
        : m_file(std::move(backupFile)),
          m_root(std::move(root)),
          m_maxBytes(maxBytes),
          m_reader(archive_read_new(), &archive_read_free) {}

    void Run() {
        archive* a = m_reader.get();
        if (!a || archive_read_support_filter_gzip(a) != ARCHIVE_OK ||
            archive_read_support_format_tar(a) != ARCHIVE_OK ||
            archive_read_open_filename(a, m_file.c_str(), 65536) != ARCHIVE_OK)
            FailDecompress();
        for (;;) {
            archive_entry* entry = nullptr;
            const int rc = archive_read_next_header(a, &entry);
            if (rc == ARCHIVE_EOF)
                break;
            if (rc < ARCHIVE_WARN)
                FailDecompress();
            CheckSize(archive_entry_size(entry) > 0 ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                                    : 0);
            const char* utf8 = archive_entry_pathname_utf8(entry);
            const char* raw = archive_entry_pathname(entry);
            const std::string name = utf8 ? utf8 : raw ? raw : "";
            const TEntryPlan plan = PlanEntry(m_file, name, archive_entry_filetype(entry),
                                              archive_entry_hardlink(entry) != nullptr);
            if (plan.Action == TEntryAction::Folder)
                MakeFolder(plan.Path);
            else if (plan.Action == TEntryAction::File)
                WriteFile(plan.Path, archive_entry_mtime(entry));
        }
    }

private:
    [[noreturn]] void FailDecompress() {
        const char* reason = m_reader ? archive_error_string(m_reader.get()) : nullptr;
        throw EQuillet("Cannot decompress \"" + m_file + "\": " + (reason ? reason : "out of memory") + ".");
    }

    // A gzip bomb stops here, long before the disk is full.
    void CheckSize(std::uint64_t more) {
        const auto unpacked = static_cast<std::uint64_t>(archive_filter_bytes(m_reader.get(), 0));
        if (unpacked > m_maxBytes || more > m_maxBytes - std::min(unpacked, m_maxBytes))
            throw EQuillet("Cannot restore \"" + m_file + "\": it unpacks to more than " +
                           std::to_string(m_maxBytes / (1024 * 1024)) +
                           " MB, far more than a backup of its size holds.");
    }

    void MakeFolder(const std::string& path) {
        std::string name;
        platform::UniqueFd parent = platform::OpenParentBelow(m_root, m_root + "/" + path, name, true);
        struct stat st {};
        if (::fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                return;
            // A file of the folder's name goes, as a folder's entry says.
            if (!S_ISREG(st.st_mode) || ::unlinkat(parent.Get(), name.c_str(), 0) != 0)
                Fail(path, "cannot be made");
        }
        if (::mkdirat(parent.Get(), name.c_str(), 0700) != 0)
            Fail(path, std::strerror(errno));
    }

    void WriteFile(const std::string& path, time_t mtime) {
        std::string name;
        platform::UniqueFd parent = platform::OpenParentBelow(m_root, m_root + "/" + path, name, true);
        struct stat st {};
        if (::fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // A later entry of the same name replaces the earlier file, as tar does.
            if (!S_ISREG(st.st_mode) || ::unlinkat(parent.Get(), name.c_str(), 0) != 0)
                Fail(path, "is a folder and a file at once");
        }
        platform::UniqueFd fd(
            ::openat(parent.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0)
            Fail(path, std::strerror(errno));
        char buffer[65536];
        for (;;) {
            const la_ssize_t n = archive_read_data(m_reader.get(), buffer, sizeof buffer);
            if (n < 0)
                FailDecompress();
            if (n == 0)
                break;
            CheckSize(0);
            for (la_ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd.Get(), buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    Fail(path, std::strerror(errno));
                done += w;
            }
        }
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::futimens(fd.Get(), times);
        if (::close(fd.Release()) != 0)
            Fail(path, std::strerror(errno));
    }

    [[noreturn]] void Fail(const std::string& path, const std::string& why) {
        throw EQuillet("Cannot restore \"" + m_file + "\": " + m_root + "/" + path + ": " + why + ".");
    }

    std::string m_file;
    std::string m_root;
    std::uint64_t m_maxBytes;
    ArchiveReader m_reader;
};

void ShowErrorBox(IQlDialogs& dialogs, QWidget* owner, const QString& text) {
    dialogs.MessageBox(owner, TMsgDlgType::mtError, QStringLiteral("Error"), text, mbOK, mbOK);
}

// The file to restore, asked until it is a gzip file or the user cancels.
QString AskForBackupFile(IQlDialogs& dialogs, QWidget* owner, const QString& folder) {
    for (;;) {
        TFileDialogRequest request;
        request.title = QStringLiteral("Open %1 Backup").arg(kVaultName);
        request.filter =
            QStringLiteral("%1 Backup|*.tamberkeychain_backup|All Files (*.*)|*.*").arg(kVaultName);
        request.defaultExt = QStringLiteral("tamberkeychain_backup");
        request.initialDir = folder;
        if (!dialogs.OpenFile(owner, request))
            return {};
        const QString file = request.fileName.trimmed();
        if (!FileExistsQuiet(file.toStdString()))
            ShowErrorBox(dialogs, owner, QStringLiteral("%1 does not exist.").arg(file));
        else if (!IsGzipFile(file.toStdString()))
            ShowErrorBox(dialogs, owner, QStringLiteral("%1 is not a %2 Backup.").arg(file, kVaultName));
        else
            return file;
    }
}

}  // namespace

std::string RestoreTargetName(const std::string& backupFile, const std::string& userDataFolder) {
    std::string name = fs::path(backupFile).filename().string();
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    if (!name.empty() && name.back() == ')')
        if (const auto open = name.rfind('('); open != std::string::npos)
            name.erase(open);
    std::string base = name;
    while (!base.empty() && (base.back() == ' ' || base.back() == '-' ||
                             std::isdigit(static_cast<unsigned char>(base.back()))))
        base.pop_back();
    if (base.empty()) {
        // A vault named only with digits: take away the time stamp alone.
        static const QRegularExpression stamp(QStringLiteral("\\s*\\d{4}-\\d{2}-\\d{2} \\d{6}\\s*$"));
        base = QString::fromStdString(name).remove(stamp).trimmed().toStdString();
    }
    // A leading dot would hide the folder.
    base.erase(0, base.find_first_not_of('.'));
    if (base.empty())
        base = "Quillet";
    const auto taken = [&](const std::string& candidate) {
        std::error_code ec;
        return fs::exists(
            fs::symlink_status(JoinPath(userDataFolder, candidate + std::string(kKeychainExtension)), ec));
    };
    if (!taken(base))
        return base;
    for (int n = 2;; ++n) {
        const std::string candidate = base + " " + std::to_string(n);
        if (!taken(candidate))
            return candidate;
    }
}

std::uint64_t RestoreSizeLimit(std::uint64_t archiveSize) {
    constexpr std::uint64_t kFloor = 64ull * 1024 * 1024;
    constexpr std::uint64_t kRatio = 50;
    return kFloor + std::min(archiveSize, (UINT64_MAX - kFloor) / kRatio) * kRatio;
}

std::string ExtractBackup(const std::string& backupFile, const std::string& userDataFolder,
                          const std::string& targetName, std::uint64_t maxBytes) {
    struct stat st {};
    if (::stat(backupFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EQuillet(backupFile + " does not exist.");
    if (maxBytes == 0)
        maxBytes = RestoreSizeLimit(static_cast<std::uint64_t>(st.st_size));
    if (targetName.empty() || targetName.find('/') != std::string::npos || targetName.front() == '.')
        throw EQuillet("\"" + targetName + "\" cannot name a vault folder.");
    if (!CreateFolderTree(userDataFolder))
        throw EQuillet("Cannot make the folder " + userDataFolder + ".");
    const std::string root = JoinPath(userDataFolder, targetName + std::string(kKeychainExtension));
    // A fresh folder of our own: nothing that was there before is written through.
    if (::mkdir(root.c_str(), 0700) != 0)
        throw EQuillet("Cannot make the folder " + root + ": " + std::strerror(errno) + ".");
    TNewFolder folder(root);
    TExtractor(backupFile, root, maxBytes).Run();
    folder.Keep();
    return root;
}

std::string RestoreBackupInteractive(QWidget* owner, TQlSettings& settings, IQlDialogs& dialogs,
                                     IQlBeep& beep, const TKeychainServices& keychain) {
    std::string backupFolder = settings.Get(setting::BackupPath);
    if (!IsDirectory(backupFolder) && !CreateFolderTree(backupFolder)) {
        backupFolder = GetBackupFolder(true);
        settings.Set(setting::BackupPath, backupFolder);
    }
    const QString file = AskForBackupFile(dialogs, owner, QString::fromStdString(backupFolder));
    if (file.isEmpty())
        return {};

    const std::string backupFile = file.toStdString();
    const std::string userData = GetUserDataFolder(true);
    std::string folder;
    try {
        TBusyCursor busy;
        folder = ExtractBackup(backupFile, userData, RestoreTargetName(backupFile, userData));
    } catch (const EQuillet& e) {
        ShowError(beep, QString::fromStdString(e.what()));
        return {};
    }

    // A backup that gives no usable vault leaves nothing behind.
    if (const int code = ValidateKeychainFolder(folder, true); code != 0) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        ShowError(beep, QStringLiteral("Cannot restore \"%1\": %2")
                            .arg(file, QString::fromStdString(KeychainErrorText(code, folder))));
        return {};
    }
    if (!UnlockRestoredKeychain(owner, folder, keychain, beep)) {
        dialogs.MessageBox(
            owner, TMsgDlgType::mtInformation, QStringLiteral("Quillet"),
            QStringLiteral("Your backup has been restored to\r\n\r\n%1").arg(QString::fromStdString(folder)),
            mbOK, mbOK);
        return {};
    }

    const std::string templateFolder = GetKeychainTemplateFolder();
    for (const char* name : {"TamberKeychain.ico", "desktop.ini"}) {
        const std::string target = JoinPath(folder, name);
        if (!FileExistsQuiet(target))
            CopyFileForced(JoinPath(templateFolder, name), target);
    }

    const QString question = QStringLiteral("Your backup has been restored to\r\n\r\n") +
                             QString::fromStdString(folder) + QStringLiteral("\r\n\r\n") +
                             QStringLiteral("Would you like to open this %1?").arg(kVaultFolderName);
    if (dialogs.MessageBox(owner, TMsgDlgType::mtConfirmation, QStringLiteral("Quillet"), question,
                           mbYes | mbNo, mbYes) != mrYes)
        return {};
    return folder;
}

}  // namespace quillet
