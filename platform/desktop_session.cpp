/*
 * Tracks two desktop states over D-Bus without ever blocking: whether the session bus's screen
 * saver is active, and when logind reports this login session locked. Each watcher owns a Bus that
 * opens either the shared bus or a private connection, the first time it is used. Every call is
 * asynchronous with a five-second deadline and never starts a service. Replies come back through
 * QDBusPendingCallWatcher lambdas. A generation counter, bumped by Stop, lets a reply that arrives
 * after Stop or a restart discard itself. The lock watch finds its session object in two chained
 * calls before subscribing to that object's signals.
 */
#include "platform/desktop_session.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <optional>

namespace quillet::platform {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLoginService = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// A service that hangs yields an invalid reply after five seconds, and the handlers treat that as
// no answer.
constexpr int kCallTimeoutMs = 5000;

// A bus connection: the shared session or system bus, or a private one to an
// address, which is closed again with its owner.
class Bus {
public:
    // An empty address means the shared bus of that type; any other address is dialled as a
    // private connection in Open.
    Bus(QDBusConnection::BusType type, const std::string& address) : m_type(type), m_address(address) {}
    ~Bus() {
        // Only a private connection gets a name, so the shared session and system buses are left
        // open for the rest of the program.
        if (!m_privateName.isEmpty())
            QDBusConnection::disconnectFromBus(m_privateName);
    }
    // Copies are forbidden so that a private connection is disconnected once, by its single owner.
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Connects on first use, so an object that never starts never touches a bus.
    QDBusConnection& Connection() {
        if (!m_connection)
            m_connection = Open();
        return *m_connection;
    }

    // A call that never starts a service that is not running yet.
    QDBusPendingCall Call(const QString& service, const QString& path, const QString& interface,
                          const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        message.setAutoStartService(false);
        // Returns at once; the reply reaches the caller's QDBusPendingCallWatcher through the
        // event loop.
        return Connection().asyncCall(message, kCallTimeoutMs);
    }

private:
    QDBusConnection Open() {
        if (m_address.empty())
            return m_type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                         : QDBusConnection::systemBus();
        // Shared by every Bus in the process, so each private connection gets its own name, e.g.
        // "quillet-bus-1" and then "quillet-bus-2". connectToBus hands back the existing
        // connection when a name is already in use.
        static std::atomic<int> serial{0};
        m_privateName = QStringLiteral("quillet-bus-%1").arg(++serial);
        return QDBusConnection::connectToBus(QString::fromStdString(m_address), m_privateName);
    }

    QDBusConnection::BusType m_type;
    std::string m_address;
    QString m_privateName;
    // Empty until Connection() first runs, then kept for the object's lifetime.
    std::optional<QDBusConnection> m_connection;
};

class DBusScreenSaverWatch : public QObject, public ScreenSaverWatch {
    Q_OBJECT
public:
    explicit DBusScreenSaverWatch(const std::string& address) : m_bus(QDBusConnection::SessionBus, address) {}
    ~DBusScreenSaverWatch() override { Stop(); }

    void Start() override {
        // A bus that failed to connect leaves the watch unstarted, and IsActive stays false.
        if (m_started || !m_bus.Connection().isConnected())
            return;
        m_started = true;
        // The signal keeps m_active current between answers; the Refresh after it fetches the
        // present state.
        m_bus.Connection().connect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                   QStringLiteral("ActiveChanged"), this, SLOT(ActiveChanged(bool)));
        Refresh();
    }

    void Stop() override {
        if (!m_started)
            return;
        m_started = false;
        // Bumping the generation makes any GetActive reply still in flight drop itself. Clearing
        // m_asking lets a later Start ask again at once.
        ++m_generation;
        m_asking = false;
        m_active = false;
        m_bus.Connection().disconnect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                      QStringLiteral("ActiveChanged"), this, SLOT(ActiveChanged(bool)));
    }

    void Refresh() override {
        // At most one GetActive is pending at a time; a Refresh made meanwhile is dropped, not
        // queued.
        if (!m_started || m_asking)
            return;
        m_asking = true;
        // Parented to this, so a watcher whose call never finishes is deleted along with the
        // watch.
        auto* watcher =
            new QDBusPendingCallWatcher(m_bus.Call(kScreenSaverService, kScreenSaverPath,
                                                   kScreenSaverInterface, QStringLiteral("GetActive")),
                                        this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, generation = m_generation] {
                    // deleteLater, because the watcher is still emitting finished when this runs.
                    watcher->deleteLater();
                    // A stale reply leaves m_asking untouched, since Stop already cleared it and a
                    // newer request may own it.
                    if (generation != m_generation)
                        return;
                    m_asking = false;
                    QDBusPendingReply<bool> reply = *watcher;
                    // No service, or one that does not answer: not running.
                    m_active = reply.isValid() && reply.value();
                });
    }

    // False until the first reply or ActiveChanged signal arrives.
    bool IsActive() const override { return m_active; }

private slots:
    void ActiveChanged(bool active) {
        if (m_started)
            m_active = active;
    }

private:
    Bus m_bus;
    bool m_started = false;
    bool m_asking = false;
    bool m_active = false;
    int m_generation = 0;
};

class LogindSessionLockWatch : public QObject, public SessionLockWatch {
    Q_OBJECT
public:
    explicit LogindSessionLockWatch(const std::string& address)
        : m_bus(QDBusConnection::SystemBus, address) {}
    ~LogindSessionLockWatch() override { Stop(); }

    // The session is found in two steps: "session/auto" names the caller's
    // session, or the user's display session when the program runs outside
    // one (as desktop programs started by a user service manager do); its Id
    // then gives the object that sends the signals.
    void Start() override {
        if (m_started || !m_bus.Connection().isConnected())
            return;
        m_started = true;
        // The same generation is carried through both lookup steps, so a Stop between them ends
        // the search at either step.
        const int generation = ++m_generation;
        auto* watcher = new QDBusPendingCallWatcher(
            m_bus.Call(kLoginService, kLoginPath + QStringLiteral("/session/auto"), kProperties,
                       QStringLiteral("Get"), {kLoginSession, QStringLiteral("Id")}),
            this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *watcher;
            // No logind, no session or no answer ends the search quietly, and OnLocked is then
            // never called.
            if (generation != m_generation || !reply.isValid())
                return;
            FindSession(reply.value().variant().toString(), generation);
        });
    }

    void Stop() override {
        if (!m_started)
            return;
        m_started = false;
        ++m_generation;
        // An empty path means the session lookup never finished, so no signal was subscribed.
        if (!m_sessionPath.isEmpty()) {
            m_bus.Connection().disconnect(kLoginService, m_sessionPath, kLoginSession, QStringLiteral("Lock"),
                                          this, SLOT(Lock()));
            m_bus.Connection().disconnect(kLoginService, m_sessionPath, kProperties,
                                          QStringLiteral("PropertiesChanged"), this,
                                          SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
            m_sessionPath.clear();
        }
        // Clearing this lets a lock after a restart be reported again.
        m_reported = false;
    }

private slots:
    // A Lock signal always reports, and it sets m_reported so that the LockedHint change that
    // follows adds no second report.
    void Lock() {
        m_reported = true;
        Report();
    }

    // Invalidated property names are ignored, so a LockedHint invalidated without a new value
    // changes nothing.
    void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface != kLoginSession || !changed.contains(QStringLiteral("LockedHint")))
            return;
        // For example: Lock, then LockedHint true gives one report; LockedHint false clears the
        // flag; the next lock reports again.
        const bool locked = changed.value(QStringLiteral("LockedHint")).toBool();
        // A Lock request is usually followed by the hint: report the lock once.
        if (locked && !m_reported) {
            m_reported = true;
            Report();
        } else if (!locked) {
            m_reported = false;
        }
    }

private:
    void FindSession(const QString& id, int generation) {
        if (id.isEmpty())
            return;
        auto* watcher = new QDBusPendingCallWatcher(
            m_bus.Call(kLoginService, kLoginPath, kLoginManager, QStringLiteral("GetSession"), {id}), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            if (generation != m_generation || !reply.isValid())
                return;
            // Kept so Stop can remove exactly these two matches.
            m_sessionPath = reply.value().path();
            m_bus.Connection().connect(kLoginService, m_sessionPath, kLoginSession, QStringLiteral("Lock"),
                                       this, SLOT(Lock()));
            m_bus.Connection().connect(kLoginService, m_sessionPath, kProperties,
                                       QStringLiteral("PropertiesChanged"), this,
                                       SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
        });
    }

    void Report() {
        // OnLocked may be unset, and nothing is reported while stopped.
        if (m_started && OnLocked)
            OnLocked();
    }

    Bus m_bus;
    bool m_started = false;
    // True once the current lock has been reported; it is cleared by an unlock hint or by Stop.
    bool m_reported = false;
    // Bumped by Start and by Stop; each reply handler compares it with the value it captured.
    int m_generation = 0;
    QString m_sessionPath;
};

}  // namespace

// The concrete watchers stay hidden behind the header's interfaces.
std::unique_ptr<ScreenSaverWatch> CreateScreenSaverWatch(const std::string& busAddress) {
    return std::make_unique<DBusScreenSaverWatch>(busAddress);
}

std::unique_ptr<SessionLockWatch> CreateSessionLockWatch(const std::string& busAddress) {
    return std::make_unique<LogindSessionLockWatch>(busAddress);
}

}  // namespace quillet::platform

#include "desktop_session.moc"
