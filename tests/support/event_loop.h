#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace quillet::test {

// Runs the thread's event loop for a while, so notifiers and timers fire.
inline void RunEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One application object for a test that needs an event loop.
class ScopedCoreApplication {
public:
    ScopedCoreApplication() : m_app(m_argc, m_argv) {}

private:
    int m_argc = 1;
    char m_name[8] = "quillet";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app;
};

}  // namespace quillet::test
