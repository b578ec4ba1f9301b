/*
 * Holds the desktop program's file helpers. They save and delete vault files with the folder watch
 * paused, read whole text files, and check names and paths. They also resolve symlinks and desktop
 * link entries, locate standard folders, and find where the JavaScript and SSL libraries were
 * loaded. Saves take the vault lock first and pause the watch, through the scoped TWatchPause,
 * only while the write runs; deletes pause it the same way.
 */
#include "vault/files/file_procs.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/files/directory_watch.h"
#include "vault/files/tw_file.h"
#include "vault/files/vault_lock.h"

namespace fs = std::filesystem;

namespace quillet {
namespace {

// Makes the path absolute and lexically normal without resolving links, so the watch folder and a
// file path compare by prefix; on error the path is returned unchanged.
std::string Normalised(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// Stops the program's folder watch while we change a file in its folder, so
// our own save is not reported back to us; the watch's former state returns
// (restarted) when the pause ends, whatever happens in between.
class TWatchPause {
public:
    // Pauses only a running watch of this thread whose folder contains the file; otherwise m_watch
    // stays null and the destructor does nothing.
    TWatchPause(TDirectoryWatch* watch, const std::string& path) {
        // The watch belongs to its thread; other threads leave it alone.
        if (!watch || !watch->Active() || watch->thread() != QThread::currentThread())
            return;
        const std::string folder = Normalised(watch->Folder());
        std::string file = Normalised(path);
        // The trailing slash keeps /v/data from matching /v/database/x.
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        if (file.compare(0, prefix.size(), prefix) != 0)
            return;
        m_watch = watch;
        watch->SetActive(false);
    }
    ~TWatchPause() {
        if (m_watch)
            m_watch->SetActive(true);
    }
    TWatchPause(const TWatchPause&) = delete;
    TWatchPause& operator=(const TWatchPause&) = delete;

private:
    // QPointer turns null if the watch is destroyed during the pause, so nothing is then
    // restarted.
    QPointer<TDirectoryWatch> m_watch;
};

// Where the dynamic linker loaded a library whose file name starts with `prefix`.
std::string LoadedLibrary(const char* prefix) {
    struct Search {
        const char* prefix;
        std::string found;
    } search{prefix, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            const std::string name = info->dlpi_name;
            const std::string file = fs::path(name).filename().string();
            // rfind at position 0 tests whether the file name starts with the prefix.
            if (file.rfind(s->prefix, 0) != 0)
                return 0;
            std::error_code ec;
            const auto real = fs::canonical(name, ec);
            s->found = ec ? name : real.string();
            // Returning nonzero stops dl_iterate_phdr, so the first match in load order wins.
            return 1;
        },
        &search);
    return search.found;
}

std::string UnescapeDesktopValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += value[i];
                break;
        }
    }
    return out;
}

// The URL of a desktop entry of the type Link, or empty.
std::string DesktopLinkTarget(const std::string& path) {
    std::istringstream in(ReadTextFile(path));
    std::string line, group, type, url;
    // Only key=value lines inside the [Desktop Entry] group count, blanks and # lines are skipped,
    // and a later key overwrites an earlier one.
    while (std::getline(in, line)) {
        line = std::string(platform::TrimControlAndSpace(line));
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            group = line;
            continue;
        }
        if (group != "[Desktop Entry]")
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = std::string(platform::TrimControlAndSpace(line.substr(0, eq)));
        const std::string value =
            UnescapeDesktopValue(std::string(platform::TrimControlAndSpace(line.substr(eq + 1))));
        if (key == "Type")
            type = value;
        else if (key == "URL" || key == "URL[$e]")
            url = value;
    }
    if (type != "Link" || url.empty())
        return {};
    const QUrl qurl(QString::fromStdString(url));
    // A file URL becomes a local path; any other URL is returned as written.
    return qurl.isLocalFile() ? qurl.toLocalFile().toStdString() : url;
}

}  // namespace

// Returns false without writing when the vault lock is not had within the wait. The pause is made
// after the lock, so the watch restarts before the lock is let go.
bool SaveTextFile(const std::string& fileName, const std::string& text, const TVaultLockWait& wait,
                  TDirectoryWatch* watch, const platform::Disk& disk) {
    TVaultLock lock(fileName);
    if (!lock.LockWithInUseWait(wait))
        return false;
    TWatchPause pause(watch, fileName);
    BrokerSaveText(fileName, text, disk);  // inside a vault it follows no link
    return true;
}

bool DeleteFileUnwatched(const std::string& path, TDirectoryWatch* watch) {
    TWatchPause pause(watch, path);
    TBrokerWindow broker = 0;
    // Inside a vault with no broker in use the file is removed directly; otherwise the broker
    // deletes it.
    if (!TVaultLock::VaultRootOf(path).empty() && !UseBroker(broker))
        return RemoveFile(path);
    return BrokerDeleteFile(path);
}

bool FileInUse(const std::string& path) {
    try {
        // Any exception from these checks counts as the file not being in use.
        return FileExistsQuiet(path) && TVaultLock::HeldByOtherProcess(path);
    } catch (...) {
        return false;
    }
}

// name is changed only when a temporary file name was made.
bool MakeTempFile(std::string& name, std::string_view extension) {
    std::string made = MakeTempFileName(extension);
    if (made.empty())
        return false;
    name = std::move(made);
    return true;
}

// Returns empty for a file that cannot be opened or is a folder; a read error other than EINTR
// throws EQuillet with the system message.
std::string ReadTextFile(const std::string& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return {};
    // Read straight into a string of the file's size: a large index read in
    // pieces would be copied again at every growth. The one byte more sees the
    // end; a file that grows while read, or tells no size, is read on to its end.
    std::string text(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
    size_t used = 0;
    for (;;) {
        // For example, a 10-byte file gets 11 bytes: the first read fills 10, the next returns 0
        // and ends the loop, and the buffer doubles only when full.
        if (used == text.size())
            text.resize(text.size() * 2);
        const ssize_t n = ::read(fd.Get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            throw EQuillet("Cannot read " + path + ": " + std::strerror(err));
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    // find gives npos when the buffer holds no zero byte, so min keeps used; a zero byte among the
    // bytes read ends the text there.
    text.resize(std::min(used, text.find('\0')));
    return text;
}

std::uint32_t GetFileAge(const std::string& path) {
    return BrokerFileAge(path);
}

std::uint32_t FileDosDateTime(const TSearchRec& rec) {
    return DosDateTimeFromNs(rec.TimeNs);
}

bool IsValidFileName(const std::string& text) {
    if (std::string(platform::TrimControlAndSpace(text)).empty())
        return false;
    // The explicit length 8 keeps the zero byte in the refused set.
    return text.find_first_of(std::string("\"*/<>?|\0", 8)) == std::string::npos;
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// A symlink gives its canonical target, or empty when that fails, as for a dangling link. A
// .desktop entry of type Link gives its URL or path, and anything else, or a read that throws
// EQuillet, gives empty.
std::string ResolveShortcut(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const auto target = fs::canonical(path, ec);
        return ec ? std::string() : target.string();
    }
    if (fs::path(path).extension() == ".desktop" && FileExistsQuiet(path)) {
        try {
            return DesktopLinkTarget(path);
        } catch (const EQuillet&) {
            return {};
        }
    }
    return {};
}

// Documents, AppData and Desktop come from Qt's writable locations without a trailing slash.
// ProgramFiles is two levels above the running executable, so /opt/app/bin/prog gives /opt/app.
std::string GetSpecialFolder(TSpecialFolder id) {
    QStandardPaths::StandardLocation location;
    switch (id) {
        case TSpecialFolder::Documents:
            location = QStandardPaths::DocumentsLocation;
            break;
        case TSpecialFolder::AppData:
            location = QStandardPaths::GenericConfigLocation;
            break;
        case TSpecialFolder::Desktop:
            location = QStandardPaths::DesktopLocation;
            break;
        case TSpecialFolder::ProgramFiles: {
            std::error_code ec;
            const auto program = fs::read_symlink("/proc/self/exe", ec);
            return ec ? std::string() : program.parent_path().parent_path().string();
        }
        default:
            return {};
    }
    return platform::WithoutTrailingSlash(QStandardPaths::writableLocation(location).toStdString());
}

std::string GetDocumentsFolder() {
    return GetSpecialFolder(TSpecialFolder::Documents);
}

std::string GetAppDataFolder() {
    return GetSpecialFolder(TSpecialFolder::AppData);
}

std::string GetProgramFilesFolder() {
    return GetSpecialFolder(TSpecialFolder::ProgramFiles);
}

std::string GetDesktopFolder() {
    return GetSpecialFolder(TSpecialFolder::Desktop);
}

// A fixed subfolder of Documents, made with its parents through the broker when create is set and
// it is missing; empty when Documents is unknown.
std::string GetUserDataFolder(bool create) {
    const std::string documents = GetDocumentsFolder();
    if (documents.empty())
        return {};
    const std::string folder = JoinPath(documents, "Quillet");
    if (create && !IsDirectory(folder))
        BrokerForceDirectories(folder);
    return folder;
}

std::string GetBackupFolder(bool create) {
    // create is passed down, so both levels exist before Backups is joined.
    const std::string userData = GetUserDataFolder(create);
    if (userData.empty())
        return {};
    const std::string folder = JoinPath(userData, "Backups");
    if (create && !IsDirectory(folder))
        BrokerForceDirectories(folder);
    return folder;
}

std::string FindJavaScriptLibrary() {
    return LoadedLibrary("libmozjs-");
}

std::string FindSSLLibraryFolder() {
    const std::string library = LoadedLibrary("libssl.so");
    // The folder of the loaded libssl, or empty when none is loaded.
    return library.empty() ? std::string() : fs::path(library).parent_path().string();
}

bool CryptoComponentsInstalled() {
    // Needs both the JavaScript engine library loaded and crypt2 present.
    return !FindJavaScriptLibrary().empty() && platform::crypt2::IsPresent();
}

}  // namespace quillet
