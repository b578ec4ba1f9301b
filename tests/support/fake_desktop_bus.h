/*
 * Starts the fake desktop bus program under dbus-run-session and reads the bus address from the
 * first line it prints. It then opens a private, uniquely named connection to that bus, which the
 * test controls use for blocking calls into the fake services' test slots. The destructor drops
 * that connection and closes the child's standard input so the service and its bus end, killing it
 * after five seconds if they do not.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <atomic>
#include <string>

namespace quillet::test {

// A private session bus (dbus-run-session) with the fake screen saver and
// logind of tests/support/fake_desktop_bus.cpp on it; gone with the object.
// Started() is false where dbus-run-session is not installed: such tests skip.
class FakeDesktopBus {
public:
    explicit FakeDesktopBus(const QStringList& arguments = {}) {
        // Returning here leaves m_control unconnected, so Started() is false.
        if (!QFile::exists(QStringLiteral("/usr/bin/dbus-run-session")))
            return;
        m_process.setProgram(QStringLiteral("/usr/bin/dbus-run-session"));
        // Extra arguments, such as --without-screensaver, go after the program, to the fake
        // service.
        m_process.setArguments(QStringList{QStringLiteral("--"), QStringLiteral(QUILLET_FAKE_DESKTOP_BUS)} +
                               arguments);
        // Only standard output is read here; errors go to the test's own output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(60000))
            return;
        // Waits for a whole line; a timeout or an ended process stops the loop, and the empty read
        // below then makes the constructor give up.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(60000)) {
        }
        m_address = m_process.readLine().trimmed().toStdString();
        if (m_address.empty())
            return;
        // Each object needs its own connection name, since connectToBus with an existing name
        // returns that earlier connection.
        static std::atomic<int> serial{0};
        m_name = QStringLiteral("quillet-test-bus-%1").arg(++serial);
        m_control = QDBusConnection::connectToBus(QString::fromStdString(m_address), m_name);
    }
    ~FakeDesktopBus() {
        if (!m_name.isEmpty())
            QDBusConnection::disconnectFromBus(m_name);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();  // the service ends, and with it the bus
            // Five seconds without the service ending, then it is killed.
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    FakeDesktopBus(const FakeDesktopBus&) = delete;
    FakeDesktopBus& operator=(const FakeDesktopBus&) = delete;

    bool Started() const { return m_control.isConnected(); }
    const std::string& Address() const { return m_address; }

    // Test controls of the fake services; true when the call went through.
    bool SetScreenSaverActive(bool active) {
        return Call(QStringLiteral("org.freedesktop.ScreenSaver"),
                    QStringLiteral("/org/freedesktop/ScreenSaver"),
                    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SetActive"), {active});
    }
    bool EmitSessionLock() {
        return Call(QStringLiteral("org.freedesktop.login1"),
                    QStringLiteral("/org/freedesktop/login1/session/_31"),
                    QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("EmitLock"));
    }
    bool SetLockedHint(bool locked) {
        return Call(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/_31"),
            QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("SetLockedHint"), {locked});
    }

private:
    bool Call(const QString& service, const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // Blocks up to five seconds; an error reply, such as a name with no owner, or a timeout
        // gives false.
        return m_control.call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    QProcess m_process;
    std::string m_address;
    QString m_name;
    // Named by an empty string and unconnected until the constructor assigns a real connection.
    QDBusConnection m_control{QString()};
};

}  // namespace quillet::test
