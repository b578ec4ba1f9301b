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

// Runs the application's own loop and quits it, as the program ends: its
// aboutToQuit handlers run. A GUI application's quit closes every window, and
// the last one's close asks to quit once more; that request is dropped, or it
// would end the next event loop (a later test's dialog) before it starts.
inline void RunApplicationToItsEnd() {
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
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
