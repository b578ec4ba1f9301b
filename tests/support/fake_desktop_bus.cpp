// Answers on a test session bus as the desktop's screen saver and as logind,
// so the session watches can be tried against a real bus. Run it under
// dbus-run-session: it prints the bus address once its names are taken and
// ends when its standard input closes.
//   fake_desktop_bus [--without-screensaver]
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSocketNotifier>
#include <QVariantMap>
#include <cstdio>

// Exported with all slots, signals and properties, so a client can both read GetActive and switch
// the state through SetActive on the same object.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public slots:
    bool GetActive() const { return m_active; }
    // Not part of the real interface: the tests switch it.
    void SetActive(bool active) {
        // ActiveChanged goes out only on a real change, so setting true twice emits one signal and
        // a watch sees exactly one per switch.
        if (active == m_active)
            return;
        m_active = active;
        emit ActiveChanged(active);
    }
signals:
    void ActiveChanged(bool active);

private:
    bool m_active = false;
};

// The path that GetSession hands out and that SetLockedHint's PropertiesChanged names as its
// sender; the header's test controls call this same path.
const char* const kSessionPath = "/org/freedesktop/login1/session/_31";

class Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(bool LockedHint READ LockedHint)
public:
    QString Id() const { return QStringLiteral("1"); }
    bool LockedHint() const { return m_lockedHint; }
public slots:
    // Test controls: what loginctl lock-session and a screen locker would do.
    void EmitLock() { emit Lock(); }
    // The PropertiesChanged signal is built by hand with the standard arguments: the interface, a
    // map of changed values and an empty list of invalidated names. A watch reading LockedHint
    // then sees the new value that was just stored.
    void SetLockedHint(bool locked) {
        m_lockedHint = locked;
        QDBusMessage changed =
            QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        changed << QStringLiteral("org.freedesktop.login1.Session")
                << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
        QDBusConnection::sessionBus().send(changed);
    }
signals:
    void Lock();

private:
    bool m_lockedHint = false;
};

class Manager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    // Only the id "1" is known. For any other id, the NoSuchSession error reply is sent in place
    // of the returned path, as QDBusContext does once sendErrorReply is called.
    QDBusObjectPath GetSession(const QString& id) {
        if (id != QStringLiteral("1"))
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                           QStringLiteral("No session"));
        return QDBusObjectPath(kSessionPath);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_desktop_bus: no session bus\n");
        return 1;
    }
    const auto all = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                     QDBusConnection::ExportAllProperties;
    ScreenSaver screenSaver;
    Session session;
    Manager manager;
    // Without the screen saver's name on the bus, tests see a desktop that has none, while logind
    // still answers.
    if (!app.arguments().contains(QStringLiteral("--without-screensaver"))) {
        bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver, all);
        bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, all);
    // One object behind both paths, so a client reaching the session through either path shares
    // one lock state.
    bus.registerObject(QStringLiteral("/org/freedesktop/login1/session/auto"), &session, all);
    bus.registerObject(QString::fromLatin1(kSessionPath), &session, all);
    // The name is taken only after every object is registered, so no caller finds the name without
    // its objects.
    bus.registerService(QStringLiteral("org.freedesktop.login1"));

    // A read of 0 (end of input) or an error quits; any bytes that do arrive are read and ignored.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    // Printed only after the names are taken, so whoever reads this first line can call the
    // services at once.
    std::printf("%s\n", qgetenv("DBUS_SESSION_BUS_ADDRESS").constData());
    std::fflush(stdout);
    return app.exec();
}

#include "fake_desktop_bus.moc"
