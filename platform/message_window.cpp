/*
 * Carries window messages inside this process and between processes of this user. Each
 * MessageWindow registers its Impl in a process-wide map by handle, and a named one also listens
 * on a Unix socket whose Qt notifiers feed Readable, which parses frames and runs the handler on
 * the window's thread. Every send or post goes through Deliver, which picks a route in turn. A
 * handle of this process gets a direct call or a queued one. A handle of a process now waiting on
 * this thread gets that process's incoming connection. Any other handle gets a kept client
 * connection from gClients, retried once afresh. Exchange writes a frame and, for a send, reads
 * until the result frame arrives, serving the peer's own frames meanwhile. The thread-local
 * tIncoming, kept by IncomingScope around handler calls, is what lets a nested send go back on the
 * connection its peer is blocked on.
 */
#include "platform/message_window.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/user_dirs.h"

namespace quillet::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// What travels on a connection: a fixed header, then dataLength bytes.
constexpr std::uint32_t kFrameMagic = 0x574D4C51;  // "QLMW"
// The values 1 to 3 are the range TakeFrame accepts. A result only travels back to a sender, so a
// listening window closes a connection that sends it one.
enum FrameKind : std::uint32_t { kSend = 1, kPost = 2, kResult = 3 };

// Copied to and from the byte stream with memcpy, so field order and widths are the wire format;
// the static_assert pins its 56 bytes.
struct FrameHeader {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint64_t target;  // the window meant; a listening window also takes 0
    std::uint32_t msg;
    std::uint32_t hasData;
    std::uint64_t wParam;
    std::int64_t lParam;  // the answer, in a result frame
    std::uint64_t dataType;
    std::uint32_t dataLength;
    std::uint32_t reserved;
};
static_assert(sizeof(FrameHeader) == 56);

struct Frame {
    FrameHeader header{};
    std::vector<std::uint8_t> data;
};

// The listening side has no caller's deadline, so this bounds how long it waits for room to write
// an answer.
constexpr auto kReplyWriteTimeout = std::chrono::seconds(5);

// The process id is the high half of a handle: for handle 0x0000123400000007, PidOf gives 0x1234
// and SerialOf gives 7.
pid_t PidOf(WindowHandle handle) {
    return static_cast<pid_t>(handle >> 32);
}

std::uint32_t SerialOf(WindowHandle handle) {
    return static_cast<std::uint32_t>(handle & 0xFFFFFFFFu);
}

// Starts at 1, so no connection gets id 0, which WindowMessage keeps for messages from this
// process.
std::atomic<std::uint64_t> gNextConnection{1};
std::atomic<std::uint32_t> gNextSerial{1};

// One end of a connection, on either side.
struct Conn {
    // Conn owns its descriptor and closes it once in the destructor, which is why copying is
    // deleted; `in` keeps partial frames between reads.
    int fd = -1;
    std::uint64_t id = gNextConnection++;
    pid_t peerPid = 0;
    std::vector<std::uint8_t> in;  // received, not yet taken

    explicit Conn(int f) : fd(f) {}
    ~Conn() {
        if (fd >= 0)
            ::close(fd);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
};

// Takes the connected peer's credentials from the kernel and fails when the call fails or returns
// a short struct. The pid is reported even when the uid differs.
bool PeerIsUs(int fd, pid_t* pid) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == ::geteuid();
}

// Rounds up, so a deadline 0.4 ms away still gives poll 1 ms. It clamps a past deadline to 0 and
// caps at 2^30 ms so a distant deadline fits poll's int.
int Remaining(Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Each retry after EINTR recomputes the time left. Any rc > 0 counts as ready, hangups and errors
// included; the following send or recv then reports them.
bool WaitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, Remaining(deadline));
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// MSG_NOSIGNAL makes a closed peer an EPIPE error rather than SIGPIPE. A full buffer waits for
// POLLOUT until the deadline, and a zero-byte send counts as failure.
bool WriteAll(int fd, const void* bytes, std::size_t size, Deadline deadline) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Header and data go out from one buffer. A timeout can leave half a frame in the stream, so
// callers drop or close the connection after a failure.
bool WriteFrame(Conn& c, const FrameHeader& header, std::span<const std::uint8_t> data, Deadline deadline) {
    std::vector<std::uint8_t> bytes(sizeof header + data.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!data.empty())
        std::memcpy(bytes.data() + sizeof header, data.data(), data.size());
    return WriteAll(c.fd, bytes.data(), bytes.size(), deadline);
}

enum class Parse { Complete, Incomplete, Bad };

// The header is checked before any data is awaited, so a dataLength above kMaxCopyData is refused
// at once rather than buffered. Bytes are consumed only on Complete: with 66 bytes buffered and
// dataLength 10, all 66 go.
Parse TakeFrame(Conn& c, Frame& frame) {
    if (c.in.size() < sizeof(FrameHeader))
        return Parse::Incomplete;
    std::memcpy(&frame.header, c.in.data(), sizeof(FrameHeader));
    const FrameHeader& h = frame.header;
    if (h.magic != kFrameMagic || h.kind < kSend || h.kind > kResult || h.dataLength > kMaxCopyData)
        return Parse::Bad;
    if (c.in.size() < sizeof(FrameHeader) + h.dataLength)
        return Parse::Incomplete;
    frame.data.assign(c.in.begin() + sizeof(FrameHeader), c.in.begin() + sizeof(FrameHeader) + h.dataLength);
    c.in.erase(c.in.begin(), c.in.begin() + sizeof(FrameHeader) + h.dataLength);
    return Parse::Complete;
}

// Reads what is there without waiting; false when the peer has closed or failed.
bool ReadAvailable(Conn& c) {
    // Drains until EAGAIN. Bytes read before end of stream stay in c.in, so a caller can still
    // parse them before closing.
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            c.in.insert(c.in.end(), buffer, buffer + n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

enum class ReadResult { Ok, Failed };

// Parses what is already buffered before polling. A bad frame, a timeout or a closed peer all end
// as Failed.
ReadResult ReadFrame(Conn& c, Frame& frame, Deadline deadline) {
    for (;;) {
        switch (TakeFrame(c, frame)) {
            case Parse::Complete:
                return ReadResult::Ok;
            case Parse::Bad:
                return ReadResult::Failed;
            case Parse::Incomplete:
                break;
        }
        if (!WaitFor(c.fd, POLLIN, deadline))
            return ReadResult::Failed;
        if (!ReadAvailable(c))
            return ReadResult::Failed;
    }
}

// The connection id and peer pid let a handler tie state to the connection it arrived on, which
// OnDisconnect later names.
WindowMessage MessageOf(const Frame& frame, const Conn& c) {
    WindowMessage m;
    m.msg = frame.header.msg;
    m.wParam = frame.header.wParam;
    m.lParam = frame.header.lParam;
    m.hasData = frame.header.hasData != 0;
    m.dataType = frame.header.dataType;
    m.data = frame.data;
    m.connection = c.id;
    m.senderPid = c.peerPid;
    return m;
}

// Incoming connections whose message this thread is handling: a send to a
// window of that peer goes back on the same connection while the peer waits.
thread_local std::vector<Conn*> tIncoming;

// Pushes for the length of a handler call and pops in the destructor, so nested scopes unwind in
// order even when the handler throws.
class IncomingScope {
public:
    explicit IncomingScope(Conn* c) { tIncoming.push_back(c); }
    ~IncomingScope() { tIncoming.pop_back(); }
    IncomingScope(const IncomingScope&) = delete;
    IncomingScope& operator=(const IncomingScope&) = delete;
};

std::string WindowsFolder() {
    return RuntimeSubFolder("windows");
}

// A socket address for a path; a path too long for sun_path is reached
// through the folder's descriptor in /proc.
class SocketAddress {
public:
    // sun_path holds only about a hundred bytes. A longer folder/name is reached through an O_PATH
    // descriptor of the folder under /proc/self/fd, and Valid stays false if even that path does
    // not fit.
    SocketAddress(const std::string& folder, const std::string& name) {
        std::string path = folder + "/" + name;
        if (path.size() >= sizeof(m_addr.sun_path)) {
            m_dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            path = "/proc/self/fd/" + std::to_string(m_dirFd) + "/" + name;
        }
        m_addr.sun_family = AF_UNIX;
        m_valid = path.size() < sizeof(m_addr.sun_path);
        if (m_valid)
            std::memcpy(m_addr.sun_path, path.c_str(), path.size() + 1);
    }
    ~SocketAddress() {
        if (m_dirFd >= 0)
            ::close(m_dirFd);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool Valid() const { return m_valid; }
    const sockaddr* Addr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    // The full struct size is passed; the path inside is NUL-terminated by copying size + 1 bytes.
    socklen_t Length() const { return sizeof m_addr; }

private:
    sockaddr_un m_addr{};
    int m_dirFd = -1;
    bool m_valid = false;
};

// "CLASS@PID.SERIAL" -> class and handle.
bool ParseSocketName(const std::string& name, std::string& className, WindowHandle& handle) {
    const auto at = name.rfind('@');
    const auto dot = name.rfind('.');
    if (at == std::string::npos || dot == std::string::npos || dot < at)
        return false;
    try {
        std::size_t used = 0;
        const unsigned long pid = std::stoul(name.substr(at + 1, dot - at - 1), &used);
        if (used != dot - at - 1)
            return false;
        const unsigned long serial = std::stoul(name.substr(dot + 1), &used);
        if (used != name.size() - dot - 1 || pid == 0 || pid > 0xFFFFFFFFul || serial > 0xFFFFFFFFul)
            return false;
        className = name.substr(0, at);
        handle = (static_cast<WindowHandle>(pid) << 32) | serial;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Entries that do not parse, "." and ".." among them, are skipped; a folder that cannot be opened
// gives an empty list.
std::vector<std::pair<std::string, WindowHandle>> ListSockets(const std::string& folder) {
    std::vector<std::pair<std::string, WindowHandle>> result;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return result;
    while (const dirent* entry = ::readdir(dir)) {
        std::string className;
        WindowHandle handle = 0;
        if (ParseSocketName(entry->d_name, className, handle))
            result.emplace_back(entry->d_name, handle);
    }
    ::closedir(dir);
    return result;
}

// A socket left by a process that has gone: remove it, if it is ours.
void RemoveStaleSocket(const std::string& folder, const std::string& name) {
    // lstat does not follow a symlink, and only a socket file owned by this user is unlinked.
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
        ::unlink(path.c_str());
}

enum class ConnectResult { Ok, Gone, Failed };

// ECONNREFUSED or ENOENT means nobody listens at that name any more, so the result is Gone and the
// caller removes the file. Any other failure, a failed credential check included, is Failed, and
// the Conn going out of scope closes the descriptor.
ConnectResult ConnectTo(const std::string& folder, const std::string& name, std::unique_ptr<Conn>& out) {
    SocketAddress address(folder, name);
    if (!address.Valid())
        return ConnectResult::Failed;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ConnectResult::Failed;
    auto c = std::make_unique<Conn>(fd);
    int rc;
    while ((rc = ::connect(fd, address.Addr(), address.Length())) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return (errno == ECONNREFUSED || errno == ENOENT) ? ConnectResult::Gone : ConnectResult::Failed;
    pid_t pid = 0;
    if (!PeerIsUs(fd, &pid))
        return ConnectResult::Failed;  // someone else's listener: never talk to it
    c->peerPid = pid;
    out = std::move(c);
    return ConnectResult::Ok;
}

// Connections this process opened to windows of other processes, kept for
// the next message (a listening window keeps per-connection state).
struct ClientConn {
    std::unique_ptr<Conn> conn;
    // Frames of two threads must not interleave on one connection, so each exchange holds this; it
    // is timed so a waiting caller can give up at its deadline.
    std::timed_mutex busy;
};

// Guards only the map; use of a connection is serialised by its own busy lock.
std::mutex gClientMutex;
std::map<WindowHandle, std::shared_ptr<ClientConn>> gClients;

// Compares the pointer too, so an entry another thread has already replaced is left in place.
void DropClient(WindowHandle handle, const std::shared_ptr<ClientConn>& client) {
    std::lock_guard guard(gClientMutex);
    auto it = gClients.find(handle);
    if (it != gClients.end() && it->second == client)
        gClients.erase(it);
}

// fresh discards the kept entry and reconnects. The socket is found by scanning the folder for a
// name carrying this handle. If another thread inserted meanwhile, emplace keeps that entry and
// returns it, and this new connection is dropped.
std::shared_ptr<ClientConn> ClientFor(WindowHandle handle, bool fresh) {
    {
        std::lock_guard guard(gClientMutex);
        auto it = gClients.find(handle);
        if (it != gClients.end()) {
            if (!fresh)
                return it->second;
            gClients.erase(it);
        }
    }
    std::string folder;
    try {
        folder = WindowsFolder();
    } catch (const EQuillet&) {
        return nullptr;
    }
    for (const auto& [name, h] : ListSockets(folder)) {
        if (h != handle)
            continue;
        auto client = std::make_shared<ClientConn>();
        const ConnectResult rc = ConnectTo(folder, name, client->conn);
        if (rc == ConnectResult::Gone)
            RemoveStaleSocket(folder, name);
        if (rc != ConnectResult::Ok)
            return nullptr;
        std::lock_guard guard(gClientMutex);
        auto [it, inserted] = gClients.emplace(handle, client);
        return it->second;
    }
    return nullptr;
}

}  // namespace

// --- windows of this process ---------------------------------------------

struct MessageWindow::Impl : public QObject, public std::enable_shared_from_this<MessageWindow::Impl> {
    // Set to null by ~MessageWindow. Queued calls and Readable can keep the Impl alive longer, and
    // Deliver then answers 0.
    MessageWindow* owner = nullptr;
    WindowHandle handle = 0;
    std::string className;
    std::string socketName;
    std::string folder;
    // Captured at construction; SendLocal compares it to decide between a direct call and a queued
    // one.
    std::thread::id thread = std::this_thread::get_id();
    int listenFd = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier;
    struct Incoming {
        std::unique_ptr<Conn> conn;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    std::map<std::uint64_t, Incoming> incoming;

    // Notifiers go before their descriptors close, so Qt stops watching them first. Unlinking the
    // socket file stops FindWindow and ClientFor from finding this window.
    ~Impl() override {
        listenNotifier.reset();
        incoming.clear();
        if (listenFd >= 0) {
            ::close(listenFd);
            ::unlink((folder + "/" + socketName).c_str());
        }
    }

    std::int64_t Deliver(const WindowMessage& m) {
        if (owner && owner->OnMessage)
            return owner->OnMessage(m);
        return 0;
    }

    // The socket name encodes the handle, so ParseSocketName gives it back. umask 077 around bind
    // creates the socket file for this user only, and the old mask is restored at once.
    void Listen() {
        folder = WindowsFolder();
        socketName = className + "@" + std::to_string(PidOf(handle)) + "." + std::to_string(SerialOf(handle));
        ::unlink((folder + "/" + socketName).c_str());  // left by an earlier process of this id
        SocketAddress address(folder, socketName);
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0 || !address.Valid())
            throw EQuillet("Cannot make the window socket " + socketName + ": " + std::strerror(errno));
        const mode_t old = ::umask(077);
        const int rc = ::bind(listenFd, address.Addr(), address.Length());
        ::umask(old);
        if (rc != 0 || ::listen(listenFd, 16) != 0) {
            const std::string error = std::strerror(errno);
            ::close(listenFd);
            listenFd = -1;
            throw EQuillet("Cannot listen on the window socket " + socketName + ": " + error);
        }
        listenNotifier = std::make_unique<QSocketNotifier>(listenFd, QSocketNotifier::Read);
        QObject::connect(listenNotifier.get(), &QSocketNotifier::activated, this, [this] { Accept(); });
    }

    // Loops until accept4 fails, normally with EAGAIN, to take every pending connection. A
    // rejected peer's Conn is destroyed at continue, closing its descriptor.
    void Accept() {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            auto c = std::make_unique<Conn>(fd);
            if (!PeerIsUs(fd, &c->peerPid))
                continue;  // another user: closed unread
            const std::uint64_t id = c->id;
            Incoming entry{std::move(c), std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)};
            QObject::connect(entry.notifier.get(), &QSocketNotifier::activated, this,
                             [this, id] { Readable(id); });
            incoming.emplace(id, std::move(entry));
        }
    }

    // The notifier is disabled before the deferred delete so it fires no more. OnDisconnect runs
    // after the erase, so Connections() no longer counts this connection.
    void Close(std::uint64_t id) {
        auto it = incoming.find(id);
        if (it == incoming.end())
            return;
        it->second.notifier->setEnabled(false);
        it->second.notifier.release()->deleteLater();  // we may be inside its signal
        incoming.erase(it);
        if (owner && owner->OnDisconnect)
            owner->OnDisconnect(id);
    }

    // Reads what is available, then handles each complete frame in order. A malformed frame, a
    // result frame or one for another window closes the connection. The notifier stays off during
    // the handler, so this connection is not re-entered. The id is looked up again afterwards,
    // because the handler may have closed it. Frames buffered before the peer closed are still
    // handled before Close.
    void Readable(std::uint64_t id) {
        const auto self = shared_from_this();  // a handler may let go of its window
        auto it = incoming.find(id);
        if (it == incoming.end())
            return;
        Conn& c = *it->second.conn;
        QSocketNotifier* notifier = it->second.notifier.get();
        const bool open = ReadAvailable(c);
        Frame frame;
        for (;;) {
            const Parse parse = TakeFrame(c, frame);
            if (parse == Parse::Incomplete)
                break;
            if (parse == Parse::Bad || frame.header.kind == kResult ||
                (frame.header.target != 0 && frame.header.target != handle)) {
                Close(id);
                return;
            }
            WindowMessage m = MessageOf(frame, c);
            notifier->setEnabled(false);
            std::int64_t result;
            {
                IncomingScope scope(&c);
                result = Deliver(m);
            }
            if (incoming.find(id) == incoming.end())
                return;
            notifier->setEnabled(true);
            if (frame.header.kind == kSend) {
                FrameHeader reply{};
                reply.magic = kFrameMagic;
                reply.kind = kResult;
                reply.target = frame.header.target;
                reply.lParam = result;
                if (!WriteFrame(c, reply, {}, Clock::now() + kReplyWriteTimeout)) {
                    Close(id);
                    return;
                }
            }
        }
        if (!open)
            Close(id);
    }
};

namespace {

// Holds weak pointers, so the registry keeps no Impl alive; ~MessageWindow erases the entry.
std::mutex gWindowsMutex;
std::map<WindowHandle, std::weak_ptr<MessageWindow::Impl>> gWindows;

std::shared_ptr<MessageWindow::Impl> LocalWindow(WindowHandle handle) {
    std::lock_guard guard(gWindowsMutex);
    auto it = gWindows.find(handle);
    return it == gWindows.end() ? nullptr : it->second.lock();
}

// On the window's own thread the handler runs directly, whatever the deadline. Otherwise the call
// is queued and waited for until the deadline. The promise is shared, so a call that runs after
// the wait gave up still has somewhere to put its value, and a destroyed Impl answers 0.
std::optional<std::int64_t> SendLocal(WindowHandle handle, WindowMessage m, Deadline deadline) {
    auto window = LocalWindow(handle);
    if (!window)
        return std::nullopt;
    if (window->thread == std::this_thread::get_id())
        return window->Deliver(m);
    // Another thread's window: its own thread answers, as a window's thread does.
    auto answer = std::make_shared<std::promise<std::int64_t>>();
    auto future = answer->get_future();
    QPointer<QObject> target(window.get());
    const bool queued = QMetaObject::invokeMethod(
        window.get(),
        [target, answer, m = std::move(m)] {
            auto* impl = static_cast<MessageWindow::Impl*>(target.data());
            answer->set_value(impl ? impl->Deliver(m) : 0);
        },
        Qt::QueuedConnection);
    if (!queued || future.wait_until(deadline) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// One send or post over a connection. While a send waits for its answer,
// messages the peer sends to this process's windows are handled here.
std::optional<std::int64_t> Exchange(Conn& c, const FrameHeader& header, std::span<const std::uint8_t> data,
                                     Deadline deadline, bool* written) {
    // `written` tells Deliver whether the whole frame went out, and so whether a retry could
    // deliver it twice. A post returns 0 once written, with no answer read.
    if (written)
        *written = false;
    if (!WriteFrame(c, header, data, deadline))
        return std::nullopt;
    if (written)
        *written = true;
    if (header.kind == kPost)
        return 0;
    Frame frame;
    for (;;) {
        if (ReadFrame(c, frame, deadline) != ReadResult::Ok)
            return std::nullopt;
        if (frame.header.kind == kResult)
            return frame.header.lParam;
        // While waiting, posts from the peer are queued to a local window, or dropped when there
        // is none. Sends are answered with the handler's result, or 0 for an unknown window or one
        // not in this process, so the peer is never left blocked.
        WindowMessage m = MessageOf(frame, c);
        const WindowHandle target = frame.header.target;
        if (frame.header.kind == kPost) {
            if (auto window = LocalWindow(target)) {
                QPointer<QObject> alive(window.get());
                QMetaObject::invokeMethod(
                    window.get(),
                    [alive, m = std::move(m)] {
                        if (alive)
                            static_cast<MessageWindow::Impl*>(alive.data())->Deliver(m);
                    },
                    Qt::QueuedConnection);
            }
            continue;
        }
        std::int64_t result = 0;
        if (PidOf(target) == ::getpid()) {
            // The scope lets the handler's own sends to that peer go back on this connection, the
            // one the peer is reading.
            IncomingScope scope(&c);
            result = SendLocal(target, std::move(m), deadline).value_or(0);
        }
        FrameHeader reply{};
        reply.magic = kFrameMagic;
        reply.kind = kResult;
        reply.target = target;
        reply.lParam = result;
        if (!WriteFrame(c, reply, {}, deadline))
            return std::nullopt;
    }
}

// Refuses handle 0 and data over kMaxCopyData, then fills the header fields every route shares.
std::optional<std::int64_t> Deliver(WindowHandle window, FrameHeader header,
                                    std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) {
    if (window == 0 || data.size() > kMaxCopyData)
        return std::nullopt;
    const Deadline deadline = Clock::now() + timeout;
    header.magic = kFrameMagic;
    header.target = window;
    header.dataLength = static_cast<std::uint32_t>(data.size());

    // A message from this process keeps connection 0 and carries this process's id. A post is true
    // only when queued and fails when the window is unknown.
    if (PidOf(window) == ::getpid()) {
        WindowMessage m;
        m.msg = header.msg;
        m.wParam = header.wParam;
        m.lParam = header.lParam;
        m.hasData = header.hasData != 0;
        m.dataType = header.dataType;
        m.data.assign(data.begin(), data.end());
        m.senderPid = ::getpid();
        if (header.kind == kPost) {
            auto target = LocalWindow(window);
            if (!target)
                return std::nullopt;
            QPointer<QObject> alive(target.get());
            const bool queued = QMetaObject::invokeMethod(
                target.get(),
                [alive, m = std::move(m)] {
                    if (alive)
                        static_cast<MessageWindow::Impl*>(alive.data())->Deliver(m);
                },
                Qt::QueuedConnection);
            return queued ? std::optional<std::int64_t>(0) : std::nullopt;
        }
        return SendLocal(window, std::move(m), deadline);
    }

    // Back to a process that is waiting on us.
    for (auto it = tIncoming.rbegin(); it != tIncoming.rend(); ++it) {
        // Innermost first, so the most recent waiting connection to that process is reused. A
        // window without a class name has no listener and is reached only this way.
        if ((*it)->peerPid == PidOf(window))
            return Exchange(**it, header, data, deadline, nullptr);
    }

    // Attempt 0 uses the kept connection. If it fails before the frame is fully written, attempt 1
    // reconnects afresh; once written, nothing is retried, since the peer may already have acted.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto client = ClientFor(window, attempt > 0);
        if (!client)
            return std::nullopt;
        // Another thread's exchange on the same connection is waited for only until this call's
        // deadline.
        std::unique_lock lock(client->busy, std::defer_lock);
        if (!lock.try_lock_until(deadline))
            return std::nullopt;
        bool written = false;
        auto result = Exchange(*client->conn, header, data, deadline, &written);
        if (result)
            return result;
        // The connection is in an unknown state now; a kept connection that the
        // window's process closed meanwhile is tried once more afresh.
        DropClient(window, client);
        if (written)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// '/', '@' and NUL would break the socket path or ParseSocketName. Listen runs before
// registration, so a throw leaves no registry entry. The handle is pid << 32 | serial, never 0.
MessageWindow::MessageWindow(const std::string& className) : m_impl(std::make_shared<Impl>()) {
    if (!className.empty() &&
        (className.size() > 64 || className.find('/') != std::string::npos ||
         className.find('@') != std::string::npos || className.find('\0') != std::string::npos))
        throw EQuillet("Bad window class name: " + className);
    m_impl->owner = this;
    m_impl->className = className;
    m_impl->handle = (static_cast<WindowHandle>(::getpid()) << 32) | gNextSerial++;
    if (!className.empty())
        m_impl->Listen();
    std::lock_guard guard(gWindowsMutex);
    gWindows[m_impl->handle] = m_impl;
}

// Only unregisters and detaches; the socket closes when the last holder of the Impl lets go.
MessageWindow::~MessageWindow() {
    {
        std::lock_guard guard(gWindowsMutex);
        gWindows.erase(m_impl->handle);
    }
    m_impl->owner = nullptr;
}

WindowHandle MessageWindow::Handle() const {
    return m_impl->handle;
}

const std::string& MessageWindow::ClassName() const {
    return m_impl->className;
}

// Counts accepted connections not yet closed.
std::size_t MessageWindow::Connections() const {
    return m_impl->incoming.size();
}

// Windows of this process are checked first, so sockets of this pid are skipped. For others, a
// successful ClientFor shows the window listens and keeps the connection, and a refused connect
// removes the stale socket.
WindowHandle FindWindow(const std::string& className) {
    if (className.empty())
        return 0;
    {
        std::lock_guard guard(gWindowsMutex);
        for (const auto& [handle, weak] : gWindows) {
            auto window = weak.lock();
            if (window && !window->className.empty() && SameTextCtype(window->className, className))
                return handle;
        }
    }
    std::string folder;
    try {
        folder = WindowsFolder();
    } catch (const EQuillet&) {
        return 0;
    }
    for (const auto& [name, handle] : ListSockets(folder)) {
        std::string cls;
        WindowHandle h = 0;
        ParseSocketName(name, cls, h);
        if (!SameTextCtype(cls, className) || PidOf(handle) == ::getpid())
            continue;
        if (ClientFor(handle, false))
            return handle;
    }
    return 0;
}

// A plain send carries no data block.
std::optional<std::int64_t> SendMessage(WindowHandle window, std::uint32_t msg, std::uint64_t wParam,
                                        std::int64_t lParam, std::chrono::milliseconds timeout) {
    FrameHeader header{};
    header.kind = kSend;
    header.msg = msg;
    header.wParam = wParam;
    header.lParam = lParam;
    return Deliver(window, header, {}, timeout);
}

// The sender's handle in wParam lets the receiver answer a window without a class name while this
// thread waits.
std::optional<std::int64_t> SendCopyData(WindowHandle window, WindowHandle from, std::uint64_t dataType,
                                         std::span<const std::uint8_t> data,
                                         std::chrono::milliseconds timeout) {
    FrameHeader header{};
    header.kind = kSend;
    header.msg = WM_COPYDATA;
    header.wParam = from;
    header.hasData = 1;
    header.dataType = dataType;
    return Deliver(window, header, data, timeout);
}

// A fixed 5 seconds bounds connecting and writing; only whether the post could be delivered is
// returned.
bool PostMessage(WindowHandle window, std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam) {
    FrameHeader header{};
    header.kind = kPost;
    header.msg = msg;
    header.wParam = wParam;
    header.lParam = lParam;
    return Deliver(window, header, {}, std::chrono::seconds(5)).has_value();
}

}  // namespace quillet::platform
