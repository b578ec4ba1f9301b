#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillet::platform {

// Window messages between the windows of one process and across processes.
//
// A MessageWindow receives messages through its OnMessage handler, on the
// thread that created it. A window made with a class name can be found by other
// processes of this user: it listens on the Unix-domain socket
// RuntimeFolder()/windows/CLASS@PID.SERIAL (folder 0700), and every connection's
// peer must be this user (SO_PEERCRED), else it is closed unread; a client
// checks the listener the same way. Such a window needs a running Qt event loop
// on its thread. A window without a class name is reached only inside its
// process, and by a process it is waiting on: while a thread waits in a send,
// the receiver may send back to any window handle of the sender (the handle
// travels in wParam, as WM_COPYDATA's sender does), and the reply is handled on
// the waiting thread. That is how a request gets its answer in a reply window.
//
// Inside one process a send calls the handler directly on the window's thread
// (from another thread it is queued to that thread and waited for) and a post
// is queued through the Qt event loop.

// The wire, for a reader of the sockets: frames of a 56-byte header in host
// byte order, then the data: magic u32 0x574D4C51, kind u32 (1 send, 2 post,
// 3 result), target window u64 (0: the listening window), msg u32, hasData u32,
// wParam u64, lParam i64 (the answer in a result), dataType u64, dataLength u32,
// reserved u32. A send is answered by one result frame; before it, the receiver
// may send frames of its own to windows of the waiting process.

// A window as other windows address it: the owning process id in the high 32
// bits and a serial number in the low 32. 0 is no window.
using WindowHandle = std::uint64_t;

constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_COPYDATA = 0x004A;
constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t WM_APP = 0x8000;

// Largest WM_COPYDATA block accepted from another process.
constexpr std::size_t kMaxCopyData = 16 * 1024 * 1024;

struct WindowMessage {
    std::uint32_t msg = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    // WM_COPYDATA's block (COPYDATASTRUCT): its dwData and the receiver's copy of the bytes.
    bool hasData = false;
    std::uint64_t dataType = 0;
    std::vector<std::uint8_t> data;
    // Where it came from: 0 and this process's id for a message from this
    // process; otherwise an id of the connection it arrived on (unique in this
    // process) and the sender's process id.
    std::uint64_t connection = 0;
    pid_t senderPid = 0;
};

class MessageWindow {
public:
    // className: "" for a window of this process only; otherwise the class that
    // FindWindow looks for (1-64 characters, no '/' or '@'). Throws EQuillet
    // when the class name is bad or the socket cannot be made.
    explicit MessageWindow(const std::string& className = {});
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    WindowHandle Handle() const;
    const std::string& ClassName() const;
    // Connections from other processes open now.
    std::size_t Connections() const;

    // Answers a sent message (the answer of a posted one is dropped); a window
    // without a handler answers 0. It may itself send messages.
    std::function<std::int64_t(const WindowMessage&)> OnMessage;
    // A connection from another process has closed (that process let go of the
    // window or ended): per-connection state can go.
    std::function<void(std::uint64_t connection)> OnDisconnect;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// A window of the class (matched ignoring ASCII case) that answers: one of this
// process, or one whose process listens. 0 when none. Sockets of windows whose
// process has gone are removed on the way.
WindowHandle FindWindow(const std::string& className);

// Sends a message and waits at most `timeout` for its answer: the handler's
// result, or nullopt when the window does not exist, the peer is refused, the
// connection fails or the time runs out.
std::optional<std::int64_t> SendMessage(WindowHandle window, std::uint32_t msg, std::uint64_t wParam,
                                        std::int64_t lParam, std::chrono::milliseconds timeout);
// WM_COPYDATA: wParam is the sending window, the block is copied to the receiver.
std::optional<std::int64_t> SendCopyData(WindowHandle window, WindowHandle from, std::uint64_t dataType,
                                         std::span<const std::uint8_t> data,
                                         std::chrono::milliseconds timeout);
// Queues a message for the window without waiting; false when it cannot be delivered.
bool PostMessage(WindowHandle window, std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam);

}  // namespace quillet::platform
