/*
 * Carries out file, folder, search and registry operations through a separate broker process when
 * this process runs confined, and directly otherwise or when the broker gives no usable answer.
 * Whether to use the broker is decided once per process; each operation then finds or starts the
 * broker window, packs its arguments into a fixed-size message through Request, and exchanges it
 * as WM_COPYDATA with a reply coming back to a temporary window. Searches keep a TFindState behind
 * TSearchRec::FindHandle, holding a local directory stream or the broker's search handle, so
 * BrokerFindFirst, BrokerFindNext and BrokerFindClose follow each other on one record.
 */
#include "vault/files/broker.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "platform/protected_mode.h"
#include "platform/registry.h"
#include "platform/start_program.h"
#include "vault/files/tw_file.h"
#include "vault/files/vault_lock.h"

namespace fs = std::filesystem;

namespace quillet {

// State of one search, shared through TSearchRec::FindHandle: a local search owns its directory
// stream, which the destructor closes together with the descriptor given to fdopendir; a search
// held by the broker has no stream and a nonzero brokerHandle.
struct TFindState {
    DIR* dir = nullptr;
    // A search that the broker holds: its handle there and the broker's window.
    std::int32_t brokerHandle = 0;
    std::string pattern;  // fnmatch form of the caller's wildcard
    // Attribute bits whose entries the search skips.
    int excludeAttr = 0;
    ~TFindState() {
        if (dir)
            ::closedir(dir);
    }
};

namespace {

// Only "*" and "?" are wildcards in a search; brackets and backslashes are
// ordinary characters of a name.
std::string FnmatchPattern(const std::string& wildcard) {
    // "*.*" means every name, though as an fnmatch pattern it would need a dot; escaping turns
    // "a[1].txt" into the pattern "a\[1\].txt", which matches only that name.
    if (wildcard == "*.*")
        return "*";
    std::string out;
    for (char c : wildcard) {
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::int64_t ModifiedNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int AttributesOf(const std::string& name, const struct stat& st) {
    int attr = 0;
    // Anything neither a directory nor a regular file, such as a dangling link, a pipe or a
    // device, counts as a system file; no owner write bit means read-only, a leading dot hidden.
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else if (!S_ISREG(st.st_mode))
        attr |= faSysFile;
    if (!(st.st_mode & S_IWUSR))
        attr |= faReadOnly;
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    return attr;
}

// Reads entries until one matches; 0 when found, ENOENT when the folder has no more.
int NextMatch(TFindState& state, TSearchRec& rec) {
    // Entries are examined relative to the open folder's descriptor, so the folder's path is not
    // resolved again for each name.
    const int dirFd = ::dirfd(state.dir);
    for (;;) {
        // errno is cleared so that a null readdir can tell the end of the folder (errno still 0)
        // from a read error.
        errno = 0;
        const dirent* entry = ::readdir(state.dir);
        if (!entry)
            return errno ? errno : ENOENT;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (::fnmatch(state.pattern.c_str(), name.c_str(), 0) != 0)
            continue;
        struct stat st {};
        // Links are followed first; a link whose target is missing is then examined itself.
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 &&
            ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since readdir
        const int attr = AttributesOf(name, st);
        if (attr & state.excludeAttr)
            continue;
        rec.Name = name;
        rec.Attr = attr;
        rec.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
        rec.TimeNs = ModifiedNs(st);
        rec.Inode = st.st_ino;
        return 0;
    }
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

constexpr auto kBrokerTimeout = std::chrono::seconds(5);
constexpr char kBrokerMutex[] = "QuilletBroker";
constexpr char kBrokerClass[] = "TFrmQlBroker";

// 0 not decided yet, 1 use the broker, 2 do not. Process-wide: whether the
// process is confined is a fact of its environment, the same for every caller.
std::atomic<int> gDecision{0};
// Process-wide: the broker is closed when the process that used it ends,
// whichever of its parts used it.
std::atomic<bool> gBrokerUsed{false};
// Exchanges the broker answered in this process (diagnostics).
std::atomic<std::uint64_t> gAnswered{0};

bool Decided() {
    // The first caller decides by asking whether the process runs in protected mode;
    // compare_exchange keeps whichever decision was stored first, so concurrent first callers
    // agree and a DisableBroker made earlier stays.
    int decision = gDecision.load();
    if (decision == 0) {
        decision = IsIEProtectedMode() ? 1 : 2;
        int expected = 0;
        if (!gDecision.compare_exchange_strong(expected, decision))
            decision = expected;
    }
    return decision == 1;
}

// Closes the broker when the process that used it ends, as the add-on
// libraries do when they unload.
struct BrokerCloser {
    ~BrokerCloser() {
        // CloseBroker never starts a broker, so this closes only one that is running.
        if (gBrokerUsed)
            CloseBroker();
    }
};

// A request with its mappings, which live until the exchange has returned.
struct Request {
    TBrokerMessage message = NewBrokerMessage();
    TBrokerMappings mappings;
    // False when a slot could not be put: such a request is never sent, so the
    // broker never takes a missing text for an empty one.
    bool complete = true;
    Request(TBrokerCommand command, std::int32_t count) {
        message.Command = command;
        message.Count = count;
    }
    void String(int slot, std::string_view text) {
        // Once a slot fails the request stays incomplete, whatever later slots do.
        complete = PutBrokerString(message.Params[slot], text, mappings) && complete;
    }
    void Stream(int slot, std::span<const std::uint8_t> bytes) {
        complete = PutBrokerStream(message.Params[slot], bytes, mappings) && complete;
    }
    void Int(int slot, std::int32_t value) { message.Params[slot].IntValue = value; }
};

// Sends a request that is answered; the reply when it came. Each request has
// its own exchange, so requests of several threads never share a reply.
std::optional<TBrokerMessage> AskForReply(TBrokerWindow window, const Request& request) {
    TQlBroker broker;
    if (!request.complete || !broker.Exchange(window, request.message, true))
        return std::nullopt;
    return broker.Reply;
}

// The reply's P0 when it came.
std::optional<std::int32_t> Ask(TBrokerWindow window, const Request& request) {
    const auto reply = AskForReply(window, request);
    return reply ? std::optional<std::int32_t>(reply->Params[0].IntValue) : std::nullopt;
}

bool Tell(TBrokerWindow window, const Request& request) {
    // No reply is awaited: success only means the exchange returned a nonzero result.
    return request.complete && TQlBroker().Exchange(window, request.message, false);
}

// A reply to find-first or find-next into the search record; nullopt when the
// entry's name did not arrive.
std::optional<int> TakeFindReply(const TBrokerMessage& reply, TSearchRec& rec) {
    const int result = reply.Params[0].IntValue;
    // Only a success with more than one parameter carries an entry, and its new TFindState records
    // the broker's search handle so BrokerFindNext continues there; any other result comes back
    // with the record unchanged.
    if (result == 0 && reply.Count > 1) {
        auto name = ReadBrokerString(reply.Params[2], 255);
        if (!name)
            return std::nullopt;
        rec.Attr = reply.Params[1].IntValue;
        rec.Name = std::move(*name);
        ApplyFindData(reply.Params[4].FindData, rec);
        auto state = std::make_shared<TFindState>();
        state->brokerHandle = reply.Params[3].IntValue;
        rec.FindHandle = std::move(state);
    }
    return result;
}

// find-next and find-close name the search by its handle in the broker.
Request FindContinuation(TBrokerCommand command, const TSearchRec& rec) {
    // The record's attribute, name, broker handle and find data go back in slots 0 to 3.
    Request request(command, 4);
    request.Int(0, rec.Attr);
    request.String(1, rec.Name);
    request.Int(2, rec.FindHandle->brokerHandle);
    request.message.Params[3].FindData = FindDataOf(rec);
    return request;
}

}  // namespace

bool IsIEProtectedMode() {
    return platform::IsProtectedModeProcess();
}

void DisableBroker() {
    gDecision = 2;
}

std::string GetBrokerPath() {
    return platform::ModuleFolder() + "/TamberQlBroker";
}

TBrokerWindow FindBrokerWindow(bool mayStart) {
    {
        // The mutex only tells whether a broker runs; it goes again at once.
        platform::NamedMutex mutex(kBrokerMutex);
        // An invalid mutex or one this call created means no broker was running: one is started
        // only when mayStart allows and the start succeeds. The mutex closes at the end of the
        // block.
        if (!mutex.Valid() || !mutex.AlreadyExisted()) {
            if (!mayStart || !platform::StartProgram(GetBrokerPath()))
                return 0;
        }
    }
    // The window is then looked for up to 21 times with 20 pauses of 250 ms between, about 5
    // seconds, giving a starting broker time to create it.
    for (int sleeps = 0;; ++sleeps) {
        if (const platform::WindowHandle window = platform::FindWindow(kBrokerClass))
            return static_cast<TBrokerWindow>(window);
        if (sleeps == 20)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

void CloseBroker() {
    // Never starts a broker just to close it; the close is posted, so this does not wait for the
    // broker.
    if (const TBrokerWindow window = FindBrokerWindow(false))
        platform::PostMessage(static_cast<platform::WindowHandle>(window), platform::WM_CLOSE, 0, 0);
}

bool UseBroker(TBrokerWindow& window) {
    // The window is cleared first so a false return always leaves it 0; a confined process whose
    // broker cannot be found or started also gets false and works directly.
    window = 0;
    if (!Decided())
        return false;
    window = FindBrokerWindow(true);
    return window != 0;
}

TBrokerWindow GetBrokerWindow() {
    TBrokerWindow window = 0;
    return UseBroker(window) ? window : 0;
}

std::uint64_t BrokerExchangesAnswered() {
    return gAnswered.load();
}

bool TQlBroker::Exchange(TBrokerWindow window, const TBrokerMessage& request, bool expectReply) {
    // Reply is reset before each exchange so a reply from an earlier one is never taken for this
    // one's.
    Reply = NewBrokerMessage();
    // Made on the first exchange, so it goes before what was made earlier.
    static BrokerCloser closer;
    gBrokerUsed = true;
    platform::MessageWindow replyWindow;
    replyWindow.OnMessage = [this](const platform::WindowMessage& m) -> std::int64_t {
        // Only a WM_COPYDATA of exactly one message's size is copied into Reply and answered 1;
        // anything else arriving at the temporary window is answered 0.
        if (m.msg != platform::WM_COPYDATA || !m.hasData || m.data.size() != kBrokerMessageSize)
            return 0;
        std::memcpy(&Reply, m.data.data(), kBrokerMessageSize);
        return 1;
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&request);
    // The request's raw bytes go to the broker with the temporary window as the reply address,
    // waiting at most kBrokerTimeout.
    const auto result =
        platform::SendCopyData(static_cast<platform::WindowHandle>(window), replyWindow.Handle(), 0,
                               std::span<const std::uint8_t>(bytes, kBrokerMessageSize), kBrokerTimeout);
    // Fails without an answer, on an answer of 0, or, when a reply is expected, when Reply does
    // not carry the request's command; only successes are counted.
    if (!result || *result == 0 || (expectReply && Reply.Command != request.Command))
        return false;
    ++gAnswered;
    return true;
}

TWin32FindDataA FindDataOf(const TSearchRec& rec) {
    TWin32FindDataA data;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = static_cast<std::uint32_t>(rec.Attr);
    // FILETIME: 100-ns steps since 1601.
    const std::uint64_t fileTime = static_cast<std::uint64_t>(rec.TimeNs / 100 + 116444736000000000ll);
    data.ftLastWriteTime = {static_cast<std::uint32_t>(fileTime), static_cast<std::uint32_t>(fileTime >> 32)};
    data.nFileSizeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rec.Size) >> 32);
    data.nFileSizeLow = static_cast<std::uint32_t>(rec.Size);
    // The inode travels in the two reserved fields, low half first, for ApplyFindData to restore.
    data.dwReserved0 = static_cast<std::uint32_t>(rec.Inode);
    data.dwReserved1 = static_cast<std::uint32_t>(rec.Inode >> 32);
    // The zeroed struct and the one-short copy keep the name terminated; a longer name is cut.
    std::strncpy(data.cFileName, rec.Name.c_str(), sizeof data.cFileName - 1);
    return data;
}

void ApplyFindData(const TWin32FindDataA& data, TSearchRec& rec) {
    // Reverses FindDataOf for time, size and inode only; name and attribute are left to the
    // caller.
    const std::uint64_t fileTime = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                   data.ftLastWriteTime.dwLowDateTime;
    rec.TimeNs = (static_cast<std::int64_t>(fileTime) - 116444736000000000ll) * 100;
    rec.Size =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    rec.Inode = (static_cast<std::uint64_t>(data.dwReserved1) << 32) | data.dwReserved0;
}

int BrokerFindFirst(const std::string& path, int attr, TSearchRec& rec) {
    // The handle is dropped first so a failed search never leaves an earlier one behind.
    rec.FindHandle.reset();
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcFindFirst, 2);
        request.String(0, path);
        request.Int(1, attr);
        if (const auto reply = AskForReply(window, request)) {
            // A reply whose entry name did not arrive, like no reply at all, falls through to a
            // local search.
            if (const auto result = TakeFindReply(*reply, rec))
                return *result;
        }
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string wildcard = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    return BrokerFindFirstIn(dirFd, wildcard, attr, rec);
}

int BrokerFindFirstIn(int dirFd, const std::string& wildcard, int attr, TSearchRec& rec) {
    rec.FindHandle.reset();
    auto state = std::make_shared<TFindState>();
    // From here the descriptor belongs to the search: closed at once when fdopendir fails,
    // otherwise with the stream when the last owner of the state goes, the early ENOENT return
    // included.
    state->dir = ::fdopendir(dirFd);
    if (!state->dir) {
        const int error = errno;
        ::close(dirFd);
        return error;
    }
    if (wildcard.empty() || wildcard.find('/') != std::string::npos)
        return ENOENT;
    state->pattern = FnmatchPattern(wildcard);
    // Hidden, system, volume and directory entries are skipped unless attr asks for them; other
    // bits never exclude, so attr 0 finds visible files only, read-only ones included.
    state->excludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    const int result = NextMatch(*state, rec);
    // The state is kept only when something matched; a caller that gets a nonzero result has no
    // handle to close.
    if (result == 0)
        rec.FindHandle = std::move(state);
    return result;
}

int BrokerFindNext(TBrokerWindow brokerWindow, TSearchRec& rec) {
    if (!rec.FindHandle)
        return EBADF;
    if (rec.FindHandle->brokerHandle != 0) {
        // Only the broker that handed the search out can go on with it; when
        // it cannot be reached the scan ends here.
        const auto reply =
            brokerWindow != 0 ? AskForReply(brokerWindow, FindContinuation(bcFindNext, rec)) : std::nullopt;
        if (reply) {
            if (const auto result = TakeFindReply(*reply, rec))
                return *result;
        }
        return EBADF;
    }
    // A local search goes on reading the same stream; after ENOENT the handle stays set until
    // BrokerFindClose.
    return NextMatch(*rec.FindHandle, rec);
}

void BrokerFindClose(TSearchRec& rec) {
    // Only a search held by the broker needs a message there, and finding the window may start the
    // broker; dropping the handle closes a local stream once no one else shares it.
    if (rec.FindHandle && rec.FindHandle->brokerHandle != 0) {
        TBrokerWindow window = 0;
        if (UseBroker(window))
            Tell(window, FindContinuation(bcFindClose, rec));
    }
    rec.FindHandle.reset();
}

std::uint32_t DosDateTimeFromNs(std::int64_t unixNs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(unixNs / 1000000).toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // The packed date holds years 1980 to 2107 in 7 bits; an invalid time or one outside that
    // range gives 0. Local clock time is packed with seconds in 2-second steps: 13:45:30 gives (13
    // << 11) | (45 << 5) | 15 = 28079.
    if (!d.isValid() || d.year() < 1980 || d.year() > 2107)
        return 0;
    const std::uint32_t date =
        static_cast<std::uint32_t>(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    const std::uint32_t time =
        static_cast<std::uint32_t>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return (date << 16) | time;
}

std::uint32_t BrokerFileAge(const std::string& path) {
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcFileAge, 1);
        request.String(0, path);
        // The broker's answer is returned as it came; without one the file is examined here, a
        // missing file or a folder giving 0.
        if (const auto age = Ask(window, request))
            return static_cast<std::uint32_t>(*age);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    return DosDateTimeFromNs(ModifiedNs(st));
}

namespace {

// The work a process does itself when no broker does it: inside a vault no
// link is followed, so a planted one cannot send a write or delete elsewhere.
void WriteDirect(const std::string& path, std::string_view bytes, const platform::Disk& disk = {}) {
    if (const std::string vault = TVaultLock::VaultRootOf(path); !vault.empty())
        platform::WriteFileAtomicBelow(vault, path, bytes, false, disk);
    else
        platform::WriteFileAtomic(path, bytes, disk);
}

bool DeleteDirect(const std::string& path) {
    if (const std::string vault = TVaultLock::VaultRootOf(path); !vault.empty())
        return platform::RemoveFileBelow(vault, path);
    return ::unlink(path.c_str()) == 0;
}

bool ForceDirectoriesDirect(const std::string& folder) {
    std::error_code ec;
    if (const std::string vault = TVaultLock::VaultRootOf(folder); !vault.empty()) {
        // Inside a vault the folders are opened below the root with creation on, and any EQuillet
        // from that becomes false.
        try {
            platform::OpenFolderBelow(vault, folder, true);
            return true;
        } catch (const EQuillet&) {
            return false;
        }
    }
    // Outside a vault errors of create_directories are ignored: the result is whether the folder
    // exists afterwards, so an existing folder gives true.
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

}  // namespace

bool BrokerDeleteFile(const std::string& path) {
    // Folders and missing paths give false without asking anyone.
    if (!IsFile(path))
        return false;
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcDeleteFile, 1);
        request.String(0, path);
        // A failure there is tried here too: this process may be allowed to.
        if (const auto deleted = Ask(window, request); deleted && *deleted != 0)
            return true;
    }
    return DeleteDirect(path);
}

void BrokerSaveText(const std::string& path, const std::string& text, const platform::Disk& disk) {
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcSaveText, 2);
        request.String(0, path);
        request.String(1, text);
        // A broker that failed (out of descriptors, say) is no reason to give
        // up: the write is tried here, and raises when this process may not.
        if (const auto written = Ask(window, request); written && *written != 0)
            return;
    }
    WriteDirect(path, text, disk);
}

int OpenFlagsOf(int creationDisposition) {
    switch (creationDisposition) {
        case CREATE_NEW:
            return O_RDWR | O_CREAT | O_EXCL;
        case CREATE_ALWAYS:
            return O_RDWR | O_CREAT | O_TRUNC;
        case OPEN_EXISTING:
            return O_RDWR;
        case OPEN_ALWAYS:
            return O_RDWR | O_CREAT;
        case TRUNCATE_EXISTING:
            return O_RDWR | O_TRUNC;
        default:
            return -1;
    }
}

bool BrokerOpenFile(const std::string& path, int creationDisposition) {
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcOpenFile, 2);
        request.String(0, path);
        request.Int(1, creationDisposition);
        // Here the broker's answer is final: a refusal is not tried again directly.
        if (const auto opened = Ask(window, request))
            return *opened != 0;
    }
    const int disposition = OpenFlagsOf(creationDisposition);
    if (disposition < 0)
        return false;
    // The file is only created, truncated or checked and closed at once; new files get mode 0600.
    const int flags = disposition | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool BrokerForceDirectories(const std::string& folder) {
    if (folder.empty())
        return false;
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcForceDirectories, 1);
        request.String(0, folder);
        if (const auto created = Ask(window, request); created && *created != 0)
            return true;
    }
    return ForceDirectoriesDirect(folder);
}

bool BrokerCopyFile(const std::string& source, const std::string& target) {
    std::error_code ec;
    // Only an existing regular file can be copied, and never onto the same path.
    if (!fs::is_regular_file(source, ec) || source == target)
        return false;
    // Two spellings of one file must never delete it.
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec))
        return false;
    // An existing target is deleted first, which fails for a folder and stops the copy; a new
    // target gets its folder made.
    if (fs::exists(target, ec)) {
        if (!BrokerDeleteFile(target))
            return false;
    } else {
        const std::string folder = ExtractFolder(target);
        if (!folder.empty() && !BrokerForceDirectories(folder))
            return false;
    }
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        // Through the broker or not at all: a direct copy would not reach the
        // real target from a protected-mode process either.
        Request request(bcCopyFile, 2);
        request.String(0, source);
        request.String(1, target);
        const auto copied = Ask(window, request);
        return copied && *copied != 0;
    }
    return CopyFileForced(source, target);
}

namespace {

// The registry writes: commands 4-6 have no reply; the broker's answer 1 means written.
bool RegWrite(TBrokerCommand command, const std::string& key, const std::string& name,
              const std::function<bool(TBrokerParam&, TBrokerMappings&)>& value) {
    TBrokerWindow window = 0;
    if (!UseBroker(window))
        return false;
    Request request(command, 3);
    request.String(0, key);
    request.String(1, name);
    // A value that cannot be put into slot 2 stops the broker write, and the caller writes the
    // store directly.
    if (!value(request.message.Params[2], request.mappings))
        return false;
    return Tell(window, request);
}

}  // namespace

bool BrokerRegWriteInteger(platform::Registry& store, const std::string& key, const std::string& name,
                           std::int32_t value) {
    // Any failure of the broker route, including no broker in use, writes the store directly.
    if (RegWrite(bcRegWriteInteger, key, name, [&](TBrokerParam& p, TBrokerMappings&) {
            p.IntValue = value;
            return true;
        }))
        return true;
    return store.WriteInteger(key, name, value);
}

bool BrokerRegWriteString(platform::Registry& store, const std::string& key, const std::string& name,
                          const std::string& value) {
    if (RegWrite(bcRegWriteString, key, name,
                 [&](TBrokerParam& p, TBrokerMappings& m) { return PutBrokerString(p, value, m); }))
        return true;
    return store.WriteString(key, name, value);
}

bool BrokerRegWriteFloat(platform::Registry& store, const std::string& key, const std::string& name,
                         double value) {
    // A float travels as the date-time command's DateValue.
    if (RegWrite(bcRegWriteDateTime, key, name, [&](TBrokerParam& p, TBrokerMappings&) {
            p.DateValue = value;
            return true;
        }))
        return true;
    return store.WriteFloat(key, name, value);
}

bool BrokerRegDeleteKey(platform::Registry& store, const std::string& key) {
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcRegDeleteKey, 1);
        request.String(0, key);
        // An answer from the broker is final; only without one is the store used.
        if (const auto deleted = Ask(window, request))
            return *deleted != 0;
    }
    return store.DeleteKey(key);
}

void BrokerRegWriteValueNames(platform::Registry& store, const std::string& key,
                              const std::vector<std::string>& names) {
    if (names.empty())
        return;
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        // Through the broker each name is a separate string write whose outcome is not checked;
        // directly, all names go in one call with empty values.
        for (const std::string& name : names) {
            Request request(bcRegWriteString, 3);
            request.String(0, key);
            request.String(1, name);
            Tell(window, request);
        }
        return;
    }
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& name : names)
        values.emplace_back(name, std::string());
    store.WriteStrings(key, values);
}

bool BrokerSaveStream(const std::string& path, std::span<const std::uint8_t> bytes) {
    TBrokerWindow window = 0;
    if (UseBroker(window)) {
        Request request(bcSaveStream, 2);
        request.String(0, path);
        request.Stream(1, bytes);
        if (const auto written = Ask(window, request); written && *written != 0)
            return true;
    }
    try {
        // A write failure raising EQuillet becomes false here, whereas BrokerSaveText lets it
        // raise.
        WriteDirect(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return true;
    } catch (const EQuillet&) {
        return false;
    }
}

bool BrokerSavePNG(const QImage& image, const std::string& path) {
    if (image.isNull())
        return false;
    // The image is encoded as PNG in memory first; a null image or a failed encoding saves
    // nothing.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return false;
    return BrokerSaveStream(
        path, {reinterpret_cast<const std::uint8_t*>(png.constData()), static_cast<std::size_t>(png.size())});
}

}  // namespace quillet
