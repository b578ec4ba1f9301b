#include "vault/ui/in_use_wait.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <algorithm>

namespace quillet {

namespace {

bool OnWindowsThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

TQlInUseWait::TQlInUseWait() {
    m_finish.setSingleShot(true);
    QObject::connect(&m_finish, &QTimer::timeout, [this] { FinishIfIdle(); });
}

TQlInUseWait::~TQlInUseWait() {
    delete m_window;
}

TVaultLockWait TQlInUseWait::Wait() {
    // A download's thread may still wait after the windows' side has gone: it never reaches this.
    return [this](std::chrono::milliseconds span) {
        return OnWindowsThread() ? WaitSpan(span) : VaultLockSleep(span);
    };
}

bool TQlInUseWait::WaitSpan(std::chrono::milliseconds span) {
    m_finish.stop();
    if (!m_waited.isValid()) {
        m_waited.start();
        m_given = false;
        m_busy.emplace();
    }
    if (m_given)
        return false;
    if (!m_window && m_waited.elapsed() >= ShowAfter.count())
        ShowWindow();

    QEventLoop loop;
    QTimer spanEnd;
    spanEnd.setSingleShot(true);
    QObject::connect(&spanEnd, &QTimer::timeout, &loop, &QEventLoop::quit);
    spanEnd.start(span);
    m_loops.push_back(&loop);
    // Until the window with Cancel shows, clicks and keys wait: the window
    // that is saving must not close or save again meanwhile.
    loop.exec(m_window ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    m_loops.erase(std::find(m_loops.begin(), m_loops.end(), &loop));
    m_finish.start(0);
    return !m_given;
}

void TQlInUseWait::ShowWindow() {
    QWidget* owner = QApplication::activeWindow();
    m_window = ShowProgress(owner, QStringLiteral("Waiting for another program to finish saving..."), true)
                   .release();
    // Only Cancel takes input while the writer waits.
    m_window->hide();
    m_window->setWindowModality(Qt::ApplicationModal);
    m_window->show();
    m_window->OnCancel = [this](QObject*) { End(); };
    // The cursor of a wait that the person can end is the ordinary one.
    m_busy.reset();
}

void TQlInUseWait::End() {
    if (m_loops.empty())
        return;
    m_given = true;
    for (QEventLoop* loop : m_loops)
        loop->quit();
}

void TQlInUseWait::FinishIfIdle() {
    if (!m_loops.empty())
        return;
    delete m_window;
    m_busy.reset();
    m_waited.invalidate();
    m_given = false;
}

}  // namespace quillet
