#pragma once

// The host's real connection in this process, for tests that fake the browser
// or read the host's frames themselves.

#include <QApplication>
#include <QJsonArray>
#include <QTest>
#include <QWidget>

#include <memory>
#include <utility>

#include "addon/host/extension_ids.h"
#include "addon/host/host_services.h"
#include "addon/ui/popup_form.h"
#include "tests/addon/host/fake_browser.h"
#include "tests/addon/host/host_vault.h"

namespace quillet::addon::test {

// The host's connection for our Chromium extension, made as the host program
// makes it, with the test's services; its start-up checks find the crypto
// components installed.
inline std::unique_ptr<TQlHostConnection> ConnectOurExtension(TQlHostServer::TWriter write,
                                                              TQlExtensionLink::TPump pump,
                                                              TQlHostServices services) {
    auto connection =
        std::make_unique<TQlHostConnection>(TQlCaller{TQlBrowserKind::Chromium, kChromiumExtensionId},
                                            std::move(write), std::move(pump), std::move(services));
    connection->Server().Methods().Controller().StartupEnv.CryptoInstalled = [] { return true; };
    return connection;
}

// A connection of the host to a fake browser: what the host writes goes to
// the browser, and what the browser sends arrives as the host reads its input
// (inside a dialog's event loop too, when the host waits on the browser).
class TFakeBrowserHost {
public:
    TFakeBrowserHost(TFakeBrowser& browser, TQlHostServices services) : m_browser(browser) {
        m_connection = ConnectOurExtension([this](const QByteArray& frame) { m_browser.FromHost(frame); },
                                           [this](int) {
                                               Deliver();
                                               return true;
                                           },
                                           std::move(services));
    }
    TFakeBrowserHost(const TFakeBrowserHost&) = delete;
    TFakeBrowserHost& operator=(const TFakeBrowserHost&) = delete;

    // Hands the host what the browser has for it, as its input arrives.
    void Deliver() {
        while (!m_browser.ToHost.empty()) {
            const QByteArray frame = m_browser.ToHost.front();
            m_browser.ToHost.pop_front();
            m_connection->Server().Receive(frame.constData(), std::size_t(frame.size()));
        }
    }
    // A request of the extension, and whatever waited for the event loop.
    void Request(const QString& method, const QJsonArray& args) {
        m_browser.Request(method, args);
        Deliver();
        QCoreApplication::processEvents();
        Deliver();
    }

    TQlHostServer& Server() { return m_connection->Server(); }
    TQlDOM& Controller() { return Server().Methods().Controller(); }
    // The add-on's windows this connection opened, and its open popup (null for none).
    const TQlOpenWindows& Windows() const { return m_connection->Windows(); }
    TFrmMain* Popup() const { return FindPopup(Windows()); }

private:
    TFakeBrowser& m_browser;
    std::unique_ptr<TQlHostConnection> m_connection;
};

// The host's vault and one connection to a fake browser, made by the test
// (Connect) once the vault holds what it needs.
class FakeBrowserHostTest : public HostVault {
protected:
    void Connect(TQlHostServices services) {
        m_host = std::make_unique<TFakeBrowserHost>(m_browser, std::move(services));
    }

    void TearDown() override {
        // Every window goes, with what it runs, before the connection it works for.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_host.reset();
        HostVault::TearDown();
    }

    void Deliver() { m_host->Deliver(); }
    void Request(const QString& method, const QJsonArray& args) { m_host->Request(method, args); }

    // Runs the event loop until the condition holds (at most a minute or so).
    template <class F>
    static bool WaitFor(F condition) {
        for (int i = 0; i < 3000 && !condition(); ++i)
            QTest::qWait(20);
        return condition();
    }

    TFakeBrowser m_browser;
    std::unique_ptr<TFakeBrowserHost> m_host;
};

}  // namespace quillet::addon::test
