#include "vault/app/auto_lock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <limits>

#include "platform/errors.h"

namespace quillet {

namespace {

constexpr int kTickMs = 1000;

int ClampToInt(std::int64_t value) {
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Sees every event of the application, whichever window (or modal dialog) it
// goes to, and lets it pass.
class TQlAutoLock::TInputFilter : public QObject {
public:
    explicit TInputFilter(TQlAutoLock& owner) : m_owner(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (IsUserInput(event->type()))
            m_owner.InputSeen();
        return QObject::eventFilter(watched, event);
    }

private:
    TQlAutoLock& m_owner;
};

TQlAutoLock::TQlAutoLock(std::shared_ptr<platform::MonotonicClock> clock,
                         std::unique_ptr<platform::ScreenSaverWatch> screenSaver,
                         std::unique_ptr<platform::SessionLockWatch> sessionLock)
    : m_clock(clock ? std::move(clock) : platform::CreateBootClock()),
      m_screenSaver(std::move(screenSaver)),
      m_sessionLock(std::move(sessionLock)),
      m_timer(std::make_unique<QTimer>()) {
    if (!m_screenSaver)
        m_screenSaver = platform::CreateScreenSaverWatch();
    if (!m_sessionLock)
        m_sessionLock = platform::CreateSessionLockWatch();
    m_sessionLock->OnLocked = [this] {
        if (m_options & kAutoLockSession)
            Lock();
    };
    m_timer->setInterval(kTickMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { TimerTick(); });
    m_lastInput = m_clock->NowMilliseconds();
}

TQlAutoLock::~TQlAutoLock() {
    Stop();
    m_sessionLock->OnLocked = nullptr;
}

int TQlAutoLock::GetTimeoutSeconds() const {
    return ClampToInt(m_timeoutMs / 1000);
}

void TQlAutoLock::SetTimeoutSeconds(int seconds) {
    SetTimeout(std::int64_t(seconds) * 1000);
}

int TQlAutoLock::GetTimeoutMinutes() const {
    return ClampToInt(m_timeoutMs / 60000);
}

void TQlAutoLock::SetTimeoutMinutes(int minutes) {
    SetTimeout(std::int64_t(minutes) * 60000);
}

void TQlAutoLock::SetTimeout(std::int64_t milliseconds) {
    if (milliseconds == m_timeoutMs)
        return;
    m_timeoutMs = milliseconds;
    m_lastInput = m_clock->NowMilliseconds();
}

void TQlAutoLock::SetOptions(int options) {
    if (options == m_options)
        return;
    m_options = options;
    Stop();
    Start();
}

void TQlAutoLock::EnableLock() {
    if (m_disableCount > 0)
        --m_disableCount;
}

std::int64_t TQlAutoLock::IdleMilliseconds() const {
    return m_clock->NowMilliseconds() - m_lastInput;
}

void TQlAutoLock::Start() {
    if (m_options == 0)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        throw EQuillet("The auto-lock needs the application object to be created first.");
    if (m_options & kAutoLockIdle) {
        m_lastInput = m_clock->NowMilliseconds();
        if (!m_inputFilter) {
            m_inputFilter = std::make_unique<TInputFilter>(*this);
            app->installEventFilter(m_inputFilter.get());
        }
    }
    if (m_options & kAutoLockScreenSaver)
        m_screenSaver->Start();
    if (m_options & (kAutoLockIdle | kAutoLockScreenSaver))
        m_timer->start();
    if (m_options & kAutoLockSession) {
        m_sessionLock->Start();
        m_sessionWatched = true;
    }
}

void TQlAutoLock::Stop() {
    m_timer->stop();
    if (m_inputFilter) {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(m_inputFilter.get());
        m_inputFilter.reset();
    }
    m_screenSaver->Stop();
    if (m_sessionWatched) {
        m_sessionLock->Stop();
        m_sessionWatched = false;
    }
}

void TQlAutoLock::InputSeen() {
    m_lastInput = m_clock->NowMilliseconds();
}

void TQlAutoLock::TimerTick() {
    if (!m_timer->isActive())
        return;
    if (IdleMilliseconds() < m_timeoutMs) {
        if (m_options & kAutoLockScreenSaver) {
            const bool running = m_screenSaver->IsActive();
            m_screenSaver->Refresh();  // for the next tick
            if (running)
                Lock();
        }
    } else {
        m_lastInput = m_clock->NowMilliseconds();
        if (m_options & kAutoLockIdle)
            Lock();
    }
}

void TQlAutoLock::Lock() {
    if (m_disableCount >= 1 || !m_onLock)
        return;
    const TOnLock handler = m_onLock;  // the handler may replace itself
    handler(*this);
}

}  // namespace quillet
