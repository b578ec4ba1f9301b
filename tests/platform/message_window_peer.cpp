// A window in a process of its own for the message tests. It answers:
//   WM_USER+1: lParam * 2
//   WM_COPYDATA: the block's size + 1000 * its data type
//   WM_USER+2: sends WM_COPYDATA "pong" to the window in wParam, 1000 + that answer
//   WM_CLOSE: ends
#include <cstdio>
#include <string>

#include <QCoreApplication>

#include "platform/message_window.h"

using namespace quillet::platform;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    MessageWindow window(argc > 1 ? argv[1] : "TestPeer");
    window.OnMessage = [&window](const WindowMessage& m) -> std::int64_t {
        switch (m.msg) {
            case WM_USER + 1:
                return m.lParam * 2;
            case WM_COPYDATA:
                return static_cast<std::int64_t>(m.data.size() + 1000 * m.dataType);
            case WM_USER + 2: {
                const std::string pong = "pong";
                const auto answer =
                    SendCopyData(m.wParam, window.Handle(), 0,
                                 {reinterpret_cast<const std::uint8_t*>(pong.data()), pong.size()},
                                 std::chrono::seconds(5));
                return 1000 + answer.value_or(-1);
            }
            case WM_CLOSE:
                QCoreApplication::quit();
                return 0;
            default:
                return 0;
        }
    };
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
