// Bytes from another process of this user on the socket of the desktop
// program's main window: the frames are parsed by the window and what gets
// through reaches the desktop program's message checks (the sender, the
// message, an item-saved atom and the id it names).
//
// Input: the bytes written to the connection, as they come. Atoms 0xC000 and up
// are made before each input, named with an item id and with other text, so
// that item-saved messages can name them.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_vault.h"
#include "platform/global_atoms.h"
#include "platform/message_window.h"
#include "platform/user_dirs.h"
#include "vault/app/desktop_messages.h"

using namespace quillet;

namespace {

// The main window's receiving side without its form.
std::int64_t Handle(const platform::WindowMessage& message) {
    const bool fromOther = message.connection != 0;
    if (!AcceptDesktopMessage(message.msg, fromOther,
                              fromOther ? ProcessUid(message.senderPid) : std::nullopt))
        return 0;
    if (message.msg != ItemSavedMessage)
        return 1;
    const std::int64_t atom = message.lParam;
    if (atom <= 0 || atom > 0xFFFF)
        return 1;
    const std::optional<std::string> name = platform::GlobalAtoms::GetName(static_cast<std::uint16_t>(atom));
    platform::GlobalAtoms::Delete(static_cast<std::uint16_t>(atom));
    return name && IsItemId(*name) ? 2 : 1;
}

platform::MessageWindow& Window() {
    static platform::MessageWindow* window = [] {
        fuzz::PrivateRoot();
        auto* made = new platform::MessageWindow(kMainWindowClass);  // lives until the process ends
        made->OnMessage = Handle;
        return made;
    }();
    return *window;
}

std::string SocketPath(const platform::MessageWindow& window) {
    const platform::WindowHandle handle = window.Handle();
    return platform::RuntimeSubFolder("windows") + "/" + window.ClassName() + "@" +
           std::to_string(handle >> 32) + "." + std::to_string(handle & 0xFFFFFFFFu);
}

void Drain(int fd, bool& closed) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            closed = true;
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::MessageWindow& window = Window();
    static const std::string path = SocketPath(window);
    platform::GlobalAtoms::Add("0123456789ABCDEF0123456789ABCDEF");
    platform::GlobalAtoms::Add("not an id'); keychain = null; ('");

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::abort();
    }
    // Writes, answers and the window's event loop take turns, so neither side
    // waits on a full socket.
    bool closed = false;
    bool shut = false;
    std::size_t written = 0;
    // The window must let go of the connection once the input has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the window kept the connection after the input ended\n");
            std::abort();
        }
        if (written < size) {
            const ssize_t n = ::send(fd, data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                written = size;  // the window closed the connection
        }
        if (written == size && !shut) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        Drain(fd, closed);
        if (shut && !closed) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1);
        }
    }
    ::close(fd);
    // The window lets go of the connection on its next turn.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}
