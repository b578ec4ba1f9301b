/*
 * Tests message windows as seen from the sending side. Windows are found by class name, and
 * messages go to them with SendMessage, SendCopyData and PostMessage. Most tests start the peer
 * program in its own process and wait for its "ready" line. The last test uses windows inside one
 * process, where messages pass through the Qt event loop. ScopedUserEnvironment gives each test a
 * runtime folder of its own.
 */
#include "platform/message_window.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <QCoreApplication>
#include <QProcess>

#include "platform/errors.h"
#include "platform/user_dirs.h"
#include "tests/support/test_env.h"

using namespace quillet;
using namespace quillet::platform;
using namespace std::chrono_literals;

namespace {

// The peer program in a process of its own, ended with the test.
class Peer {
public:
    explicit Peer(const std::string& className) {
        m_process.start(QStringLiteral(QUILLET_MESSAGE_WINDOW_PEER), {QString::fromStdString(className)});
        // Ready only when the peer has started and its first output line is "ready", which the
        // peer prints once its window exists. Up to a minute is allowed for each step.
        m_ready = m_process.waitForStarted(60000) && m_process.waitForReadyRead(60000) &&
                  m_process.readLine().trimmed() == "ready";
    }
    ~Peer() {
        // Killing the peer in the destructor ends it even when a test fails partway.
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool Ready() const { return m_ready; }
    qint64 Pid() const { return m_process.processId(); }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    bool m_ready = false;
};

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

TEST(MessageWindow, SendToAnotherProcessReturnsItsResult) {
    test::ScopedUserEnvironment env;
    Peer peer("TestPeer");
    ASSERT_TRUE(peer.Ready());
    const WindowHandle window = FindWindow("testpeer");  // classes match ignoring case
    ASSERT_NE(window, 0u);
    // The test expects the handle's upper 32 bits to hold the process id of the window's owner.
    EXPECT_EQ(static_cast<qint64>(window >> 32), peer.Pid());
    EXPECT_EQ(FindWindow("OtherClass"), 0u);

    EXPECT_EQ(SendMessage(window, WM_USER + 1, 0, 21, 60s), 42);
    EXPECT_EQ(SendMessage(window, WM_USER + 1, 0, -4, 60s), -8);
    const std::string block(100000, 'b');
    // The peer answers with the size plus 1000 times the data type, so 100000 + 1000 * 3 = 103000.
    EXPECT_EQ(SendCopyData(window, 0, 3, Bytes(block), 60s), 103000);
    // An empty block of type 0 gives 0 + 1000 * 0 = 0.
    EXPECT_EQ(SendCopyData(window, 0, 0, {}, 60s), 0);

    // The peer answers into a window of ours while we wait: the reply-window pattern.
    MessageWindow reply;
    std::string received;
    reply.OnMessage = [&](const WindowMessage& m) -> std::int64_t {
        received.assign(m.data.begin(), m.data.end());
        EXPECT_EQ(m.wParam, window);
        EXPECT_EQ(static_cast<qint64>(m.senderPid), peer.Pid());
        return 7;
    };
    // The peer returns 1000 plus our handler's answer of 7, which gives 1007. So our window must
    // be served while our own send is still waiting.
    EXPECT_EQ(SendMessage(window, WM_USER + 2, reply.Handle(), 0, 60s), 1007);
    EXPECT_EQ(received, "pong");

    EXPECT_TRUE(PostMessage(window, WM_CLOSE, 0, 0));
    EXPECT_TRUE(peer.Process().waitForFinished(60000));
}

TEST(MessageWindow, SendToAWindowThatIsGoneFailsCleanly) {
    test::ScopedUserEnvironment env;
    WindowHandle window = 0;
    std::string socketFolder = RuntimeSubFolder("windows");
    {
        Peer peer("Vanishing");
        ASSERT_TRUE(peer.Ready());
        window = FindWindow("Vanishing");
        ASSERT_NE(window, 0u);
        ASSERT_EQ(SendMessage(window, WM_USER + 1, 0, 1, 60s), 2);
        peer.Process().kill();  // no chance to remove its socket
        peer.Process().waitForFinished(10000);
    }
    // After the peer was killed, the send fails within the short timeout and gives nullopt instead
    // of a number.
    EXPECT_EQ(SendMessage(window, WM_USER + 1, 0, 1, 2s), std::nullopt);
    EXPECT_FALSE(PostMessage(window, WM_USER + 1, 0, 1));
    EXPECT_EQ(FindWindow("Vanishing"), 0u);
    // A failed lookup removes the dead peer's leftover socket from the runtime folder.
    EXPECT_TRUE(std::filesystem::is_empty(socketFolder));  // the stale socket went
}

TEST(MessageWindow, SendToAWindowThatDoesNotAnswerTimesOut) {
    test::ScopedUserEnvironment env;
    Peer peer("Frozen");
    ASSERT_TRUE(peer.Ready());
    const WindowHandle window = FindWindow("Frozen");
    ASSERT_NE(window, 0u);
    ::kill(static_cast<pid_t>(peer.Pid()), SIGSTOP);
    // The peer is stopped, so no answer comes within 300 ms and the send gives nullopt.
    EXPECT_EQ(SendMessage(window, WM_USER + 1, 0, 1, 300ms), std::nullopt);
    ::kill(static_cast<pid_t>(peer.Pid()), SIGCONT);
    // After a time-out the next send starts on a fresh connection.
    EXPECT_EQ(SendMessage(window, WM_USER + 1, 0, 5, 60s), 10);
}

TEST(MessageWindow, MessagesInsideOneProcessUseTheEventLoop) {
    test::ScopedUserEnvironment env;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    MessageWindow plain;
    MessageWindow listed("LocalClass");
    std::vector<std::uint32_t> seen;
    plain.OnMessage = [&](const WindowMessage& m) -> std::int64_t {
        seen.push_back(m.msg);
        return m.lParam + 1;
    };
    EXPECT_EQ(SendMessage(plain.Handle(), WM_USER, 0, 41, 1s), 42);
    // The listed window has no handler, so the copy-data send returns 0.
    EXPECT_EQ(SendCopyData(listed.Handle(), plain.Handle(), 0, Bytes("x"), 1s), 0);  // no handler: 0
    EXPECT_EQ(FindWindow("localclass"), listed.Handle());
    EXPECT_EQ(FindWindow(""), 0u);

    ASSERT_TRUE(PostMessage(plain.Handle(), WM_USER + 5, 0, 0));
    // A posted message is not delivered until the event loop runs, unlike the send above, which
    // was handled at once.
    EXPECT_EQ(seen, std::vector<std::uint32_t>{WM_USER});  // not yet: queued
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{WM_USER, WM_USER + 5}));

    const WindowHandle gone = plain.Handle();
    {
        MessageWindow temporary;
        // A new window does not reuse the handle of a window that still exists.
        EXPECT_NE(temporary.Handle(), gone);
    }
    // Class names with a slash or an at sign are refused with an exception.
    EXPECT_THROW(MessageWindow("bad/class"), EQuillet);
    EXPECT_THROW(MessageWindow("bad@class"), EQuillet);
}
