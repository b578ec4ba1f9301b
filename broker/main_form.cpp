#include "broker/main_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/temp_files.h"
#include "platform/text.h"
#include "platform/user_dirs.h"

namespace fs = std::filesystem;

namespace quillet {

namespace {

constexpr char kSettingsKey[] = "Software\\Tamberworks\\Quillet";
constexpr char kLocationValue[] = "Location";
constexpr auto kReplyTimeout = std::chrono::seconds(5);
// Open searches one client may hold; each costs the broker a descriptor.
constexpr std::size_t kMaxSearchesPerConnection = 64;

// A refused request: the client does the work itself.
struct Refused {};

// One descriptor, closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    bool Valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::optional<fs::path> Canonical(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
    if (ec)
        return std::nullopt;
    return canonical;
}

bool Inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;  // a trailing separator
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

// A folder that looks like a vault: named *.tamberkeychain and holding its key file.
bool LooksLikeVault(const std::string& folder) {
    const auto canonical = Canonical(folder);
    if (!canonical || *canonical == "/")
        return false;
    const std::string name = canonical->filename().string();
    const std::string extension = ".tamberkeychain";
    if (name.size() < extension.size() ||
        !platform::SameTextUtf8Folded(name.substr(name.size() - extension.size()), extension))
        return false;
    std::error_code ec;
    const fs::path keys = *canonical / "data" / "default" / "encryptionKeys.js";
    if (!fs::is_regular_file(keys, ec) || fs::file_size(keys, ec) == 0)
        return false;
    FILE* f = std::fopen(keys.c_str(), "rb");
    if (!f)
        return false;
    char first = 0;
    const bool ok = std::fread(&first, 1, 1, f) == 1 && first == '{';
    std::fclose(f);
    return ok;
}

std::optional<fs::path> CanonicalFolder(std::string (*folder)()) {
    try {
        return Canonical(folder());
    } catch (const EQuillet&) {
        return std::nullopt;
    }
}

std::vector<fs::path> AllowedRoots(const platform::Registry& store) {
    std::vector<fs::path> roots;
    // Read each time, as the desktop program may have moved the vault; and
    // checked each time, so a Location that reached the settings some other
    // way never widens what is served.
    if (auto location = store.ReadString(kSettingsKey, kLocationValue);
        location && LooksLikeVault(*location)) {
        if (auto canonical = Canonical(*location))
            roots.push_back(*canonical);
    }
    // Each client process has a temporary folder of its own; all are this user's.
    for (const std::string& folder : platform::PrivateTempFolders()) {
        if (auto temp = Canonical(folder); temp && *temp != "/")
            roots.push_back(*temp);
    }
    return roots;
}

// Never served, wherever a vault lies: the settings hives and their locks, and
// the folder of the locks, sockets and shared objects of the session.
bool Forbidden(const fs::path& canonical) {
    for (auto folder : {&platform::ConfigFolder, &platform::RuntimeFolder}) {
        if (auto denied = CanonicalFolder(folder); !denied || Inside(canonical, *denied))
            return true;
    }
    const std::string name = canonical.filename().string();
    return name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
}

// Registry key levels without empty ones, joined by '\'.
std::string NormalKey(const std::string& key) {
    std::string out;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string::npos)
            end = key.size();
        if (end > start)
            out += (out.empty() ? "" : "\\") + key.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// 0: the settings key itself, 1: below it, -1: elsewhere.
int SettingsKeyDepth(const std::string& key) {
    const std::string normal = NormalKey(key);
    const std::string root = kSettingsKey;
    if (platform::SameTextUtf8Folded(normal, root))
        return 0;
    if (normal.size() > root.size() && normal[root.size()] == '\\' &&
        platform::SameTextUtf8Folded(normal.substr(0, root.size()), root))
        return 1;
    return -1;
}

// A path the broker has checked, resolved once: every later step works on
// this canonical path, through descriptors opened without following links,
// so a link swapped in after the check is never followed.
struct CheckedPath {
    fs::path canonical;

    // The folder at the canonical path's parent (or at the path itself),
    // opened component by component from "/" with O_NOFOLLOW; with create,
    // missing folders are made on the way. An invalid Fd with errno set when
    // it cannot be opened.
    Fd OpenFolder(bool create, bool itself = false) const {
        const fs::path folder = itself ? canonical : canonical.parent_path();
        Fd fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const fs::path& part : folder.relative_path()) {
            if (!fd.Valid())
                break;
            const std::string name = part.string();
            if (name.empty())
                continue;
            int next = ::openat(fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && create) {
                // Served folders hold vault or temporary files: private whatever the umask.
                if (::mkdirat(fd.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                    return Fd();
                next = ::openat(fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            fd = Fd(next);
        }
        return fd;
    }
    std::string Name() const { return canonical.filename().string(); }
};

// Resolves a client's path once and checks it. A link as the last component
// is refused: the broker would otherwise act on the link's target for a path
// that lies elsewhere (deleting an outside link to a vault file, say).
CheckedPath Check(const platform::Registry& store, std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {};
    if (path.empty() || path[0] != '/' || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        throw Refused{};
    const auto canonical = Canonical(path);
    if (!canonical || Forbidden(*canonical))
        throw Refused{};
    for (const fs::path& root : AllowedRoots(store)) {
        if (Inside(*canonical, root))
            return CheckedPath{*canonical};
    }
    throw Refused{};
}

std::string RandomSuffix() {
    static std::mt19937_64 random{std::random_device{}()};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += kLetters[random() % (sizeof kLetters - 1)];
    return out;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file atomically inside the held folder: a temporary file beside
// it, synced and renamed over it. A new file is 0600; a rewritten one keeps
// its owner's permission bits and loses any others had. `fill`
// writes the contents. Raises EQuillet when it cannot; the old file is untouched.
void ReplaceAt(const CheckedPath& path, const std::function<bool(int)>& fill) {
    const Fd folder = path.OpenFolder(false);
    const std::string name = path.Name();
    if (!folder.Valid())
        throw EQuillet("Cannot write " + path.canonical.string() + ": " + std::strerror(errno));
    struct stat old {};
    const bool existed = ::fstatat(folder.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISREG(old.st_mode))
        throw EQuillet("Cannot write " + path.canonical.string() + ": not a file");
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 10 && !fd.Valid(); ++attempt) {
        temp = "." + name.substr(0, 200) + "." + RandomSuffix();
        fd = Fd(
            ::openat(folder.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.Valid() && errno != EEXIST)
            break;
    }
    if (!fd.Valid())
        throw EQuillet("Cannot write " + path.canonical.string() + ": " + std::strerror(errno));
    const bool written = ::fchmod(fd.Get(), existed ? old.st_mode & 0700 : 0600) == 0 && fill(fd.Get()) &&
                         ::fsync(fd.Get()) == 0 && ::close(fd.Release()) == 0 &&
                         ::renameat(folder.Get(), temp.c_str(), folder.Get(), name.c_str()) == 0;
    if (!written) {
        const int error = errno;
        ::unlinkat(folder.Get(), temp.c_str(), 0);
        throw EQuillet("Cannot write " + path.canonical.string() + ": " + std::strerror(error));
    }
    ::fsync(folder.Get());
}

void SaveBytes(const CheckedPath& path, std::span<const std::uint8_t> bytes) {
    ReplaceAt(path, [bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

std::uint32_t FileAgeAt(const CheckedPath& path) {
    const Fd folder = path.OpenFolder(false);
    struct stat st {};
    if (!folder.Valid() || ::fstatat(folder.Get(), path.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(st.st_mode))
        return 0;
    return DosDateTimeFromNs(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

bool DeleteAt(const CheckedPath& path) {
    const Fd folder = path.OpenFolder(false);
    struct stat st {};
    const std::string name = path.Name();
    return folder.Valid() && ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(st.st_mode) && ::unlinkat(folder.Get(), name.c_str(), 0) == 0;
}

bool OpenAt(const CheckedPath& path, int creationDisposition) {
    const int disposition = OpenFlagsOf(creationDisposition);
    if (disposition < 0)
        return false;
    const int flags = disposition | O_CLOEXEC | O_NOFOLLOW;
    const Fd folder = path.OpenFolder(false);
    return folder.Valid() && Fd(::openat(folder.Get(), path.Name().c_str(), flags, 0600)).Valid();
}

// Copies over the target, which is replaced atomically; never onto the source itself.
bool CopyAt(const CheckedPath& source, const CheckedPath& target) {
    const Fd sourceFolder = source.OpenFolder(false);
    if (!sourceFolder.Valid())
        return false;
    const Fd in(::openat(sourceFolder.Get(), source.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat from {};
    if (!in.Valid() || ::fstat(in.Get(), &from) != 0 || !S_ISREG(from.st_mode))
        return false;
    const Fd targetFolder = target.OpenFolder(true);
    struct stat to {};
    if (!targetFolder.Valid() ||
        (::fstatat(targetFolder.Get(), target.Name().c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0 &&
         to.st_dev == from.st_dev && to.st_ino == from.st_ino))
        return false;
    ReplaceAt(target, [&in](int out) {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            if (!WriteAll(out, buffer, static_cast<std::size_t>(n)))
                return false;
        }
    });
    return true;
}

// Whether the entry's name could be put: a reply without it is not sent.
bool PutFind(TBrokerMessage& reply, const TSearchRec& rec, std::int32_t handle, TBrokerMappings& mappings) {
    reply.Count = 5;
    reply.Params[1].IntValue = rec.Attr;
    if (!PutBrokerString(reply.Params[2], rec.Name, mappings))
        return false;
    reply.Params[3].IntValue = handle;
    reply.Params[4].FindData = FindDataOf(rec);
    return true;
}

}  // namespace

bool TFrmQlBroker::IsAllowedPath(const std::string& path) const {
    try {
        Check(m_store, path);
        return true;
    } catch (const Refused&) {
        return false;
    }
}

bool TFrmQlBroker::IsAllowedRegistryWrite(const std::string& key, const std::string& name,
                                          const std::string& text) {
    const int depth = SettingsKeyDepth(key);
    if (depth < 0)
        return false;
    // The Location names the folder this broker serves: a confined process may
    // only point it at another vault, never at an arbitrary folder.
    if (depth == 0 && platform::SameTextUtf8Folded(name, kLocationValue))
        return LooksLikeVault(text);
    return true;
}

bool TFrmQlBroker::IsAllowedKeyDelete(const std::string& key) {
    return SettingsKeyDepth(key) == 1;
}

TFrmQlBroker::TFrmQlBroker(platform::Registry& store) : m_store(store) {
    m_window.OnMessage = [this](const platform::WindowMessage& m) -> std::int64_t {
        if (m.msg == platform::WM_CLOSE) {
            QCoreApplication::quit();
            return 0;
        }
        if (m.msg == platform::WM_COPYDATA)
            return WMCopyData(m);
        return 0;
    };
    m_window.OnDisconnect = [this](std::uint64_t connection) {
        m_finds.erase(connection);
        // The broker serves running clients only: it ends with the last one.
        if (m_window.Connections() == 0)
            QCoreApplication::quit();
    };
}

bool TFrmQlBroker::SendReply(platform::WindowHandle target, const TBrokerMessage& reply) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reply);
    const auto result =
        platform::SendCopyData(target, m_window.Handle(), 0,
                               std::span<const std::uint8_t>(bytes, kBrokerMessageSize), kReplyTimeout);
    return result && *result != 0;
}

std::int64_t TFrmQlBroker::WMCopyData(const platform::WindowMessage& m) {
    if (!m.hasData)
        return 0;
    // While this handler waits for its reply to be taken, the client's process
    // may send again; serving that too would nest without end.
    if (m_busy)
        return 0;
    m_busy = true;
    struct Idle {
        bool& busy;
        ~Idle() { busy = false; }
    } idle{m_busy};

    // Every string slot is read first, so its atom goes even when the request is refused.
    auto parsed = ReadBrokerRequest(m.data);
    if (!parsed)
        return 0;
    const TBrokerMessage& request = parsed->Message;
    const std::string& s0 = parsed->Strings[0];
    const std::string& s1 = parsed->Strings[1];
    const std::string& s2 = parsed->Strings[2];
    const platform::WindowHandle client = m.wParam;
    TBrokerMappings replyMappings;  // a long entry name lives until the reply was sent
    TBrokerMessage reply = NewBrokerMessage();
    const auto command = request.Command;
    const bool answers = command == bcFindFirst || command == bcFindNext ||
                         (command >= bcRegDeleteKey && command <= bcOpenFile);

    try {
        reply.Command = command;
        reply.Count = 1;
        auto& result = reply.Params[0].IntValue;
        ConnectionFinds& finds = m_finds[m.connection];
        switch (command) {
            case bcFindFirst: {
                const auto slash = s0.rfind('/');
                if (slash == std::string::npos)
                    throw Refused{};
                const CheckedPath folder = Check(m_store, slash == 0 ? "/" : s0.substr(0, slash));
                if (finds.searches.size() >= kMaxSearchesPerConnection)
                    throw Refused{};
                Fd fd = folder.OpenFolder(false, true);
                TSearchRec rec;
                result = fd.Valid() ? BrokerFindFirstIn(fd.Release(), s0.substr(slash + 1),
                                                        request.Params[1].IntValue, rec)
                                    : errno;
                if (result == 0) {
                    const std::int32_t handle = finds.nextHandle++;
                    if (!PutFind(reply, rec, handle, replyMappings))
                        throw Refused{};
                    finds.searches[handle] = std::move(rec);
                }
                break;
            }
            case bcFindNext: {
                auto it = finds.searches.find(request.Params[2].IntValue);
                if (it == finds.searches.end())
                    throw Refused{};  // not handed out to this client
                result = BrokerFindNext(0, it->second);
                if (result == 0 && !PutFind(reply, it->second, it->first, replyMappings))
                    throw Refused{};
                break;
            }
            case bcFindClose:
                return finds.searches.erase(request.Params[2].IntValue) ? 1 : 0;
            case bcRegWriteInteger:
                if (!IsAllowedRegistryWrite(s0, s1, {}))
                    throw Refused{};
                return m_store.WriteInteger(s0, s1, request.Params[2].IntValue) ? 1 : 0;
            case bcRegWriteString:
                if (!IsAllowedRegistryWrite(s0, s1, s2))
                    throw Refused{};
                return m_store.WriteString(s0, s1, s2) ? 1 : 0;
            case bcRegWriteDateTime:
                if (!IsAllowedRegistryWrite(s0, s1, {}))
                    throw Refused{};
                return m_store.WriteFloat(s0, s1, request.Params[2].DateValue) ? 1 : 0;
            case bcRegDeleteKey:
                if (!IsAllowedKeyDelete(s0))
                    throw Refused{};
                result = m_store.DeleteKey(s0) ? 1 : 0;
                break;
            case bcFileAge:
                result = static_cast<std::int32_t>(FileAgeAt(Check(m_store, s0)));
                break;
            case bcDeleteFile:
                result = DeleteAt(Check(m_store, s0)) ? 1 : 0;
                break;
            case bcSaveText:
                SaveBytes(Check(m_store, s0), {reinterpret_cast<const std::uint8_t*>(s1.data()), s1.size()});
                result = 1;
                break;
            case bcSaveStream:
                // Written only when every byte arrived, and then atomically.
                SaveBytes(Check(m_store, s0), parsed->Stream);
                result = 1;
                break;
            case bcCopyFile: {
                const CheckedPath source = Check(m_store, s0);
                result = CopyAt(source, Check(m_store, s1)) ? 1 : 0;
                break;
            }
            case bcForceDirectories:
                result = Check(m_store, s0).OpenFolder(true, true).Valid() ? 1 : 0;
                break;
            case bcOpenFile:
                result = OpenAt(Check(m_store, s0), request.Params[1].IntValue) ? 1 : 0;
                break;
            default:
                return 0;
        }
    } catch (const Refused&) {
        return 0;
    } catch (const std::exception&) {
        // A failed registry write or find-close is reported as failed.
        if (!answers)
            return 0;
    }
    return SendReply(client, reply) ? 1 : 0;
}

}  // namespace quillet
