#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <filesystem>
#include <fstream>

#include "addon/host/extension_ids.h"
#include "addon/page/devtools_pipe.h"
#include "tests/addon/chromium_harness.h"
#include "tests/addon/host/host_vault.h"

namespace quillet::addon::test {
namespace {

// Real Chromium with the extension loaded and the real host program behind
// it: the extension is the only way in, as for a person using the browser.
class ExtensionInChromium : public HostVault {
protected:
    void SetUp() override {
        HostVault::SetUp();
        if (HasFatalFailure())
            return;
        try {
            m_site = std::make_unique<quillet::addon::testing::TLocalSite>();
            TQlChromiumOptions options;
            options.HostResolverRules = {"MAP *.test 127.0.0.1"};
            options.ExtraArguments = {QStringLiteral("--load-extension=" QUILLET_EXTENSION_DIR),
                                      QStringLiteral("--disable-extensions-except=" QUILLET_EXTENSION_DIR)};
            m_browser = std::make_unique<TQlDevToolsPipe>(options);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "Chromium cannot start here: " << e.what();
        }
        // The browser finds the host through its manifest in the profile.
        const std::filesystem::path hosts =
            std::filesystem::path(m_browser->ProfileFolder()) / "NativeMessagingHosts";
        std::filesystem::create_directories(hosts);
        std::ofstream(hosts / (std::string(kHostName) + ".json"))
            << R"({"name":")" << kHostName << R"(","description":"Quillet","path":")" << QUILLET_HOST_PROGRAM
            << R"(","type":"stdio","allowed_origins":["chrome-extension://)" << kChromiumExtensionId
            << R"(/"]})";
    }

    std::string Url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(m_site->Port()) + path;
    }

    // Opens the address in a new tab; the tab's target id.
    std::string OpenTab(const std::string& url) {
        const QJsonObject created =
            m_browser->Call("Target.createTarget", {{"url", QString::fromStdString(url)}});
        return created.value("targetId").toString().toStdString();
    }

    // The extension's service worker, attached; its session id.
    QString Worker() {
        for (int tries = 0; tries < 100; ++tries) {
            const QJsonArray targets = m_browser->Call("Target.getTargets").value("targetInfos").toArray();
            for (const QJsonValue& t : targets) {
                const QJsonObject info = t.toObject();
                if (info.value("type").toString() == "service_worker" &&
                    info.value("url").toString().startsWith(QString("chrome-extension://") +
                                                            kChromiumExtensionId)) {
                    const QString session =
                        m_browser
                            ->Call("Target.attachToTarget",
                                   {{"targetId", info.value("targetId")}, {"flatten", true}})
                            .value("sessionId")
                            .toString();
                    // A worker may wait for its debugger before it runs its script.
                    m_browser->Call("Runtime.runIfWaitingForDebugger", {}, session);
                    for (int wait = 0; wait < 100; ++wait) {
                        if (InWorker(session, "typeof request", true) == QJsonValue("function"))
                            return session;
                        QThread::msleep(100);
                    }
                    return {};
                }
            }
            QThread::msleep(100);
        }
        return {};
    }

    // Runs an expression in the extension's background and awaits it.
    QJsonValue InWorker(const QString& session, const QString& expression, bool quiet = false) {
        const QJsonObject answer = m_browser->Call(
            "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
            session);
        if (answer.contains("exceptionDetails") && !quiet)
            ADD_FAILURE()
                << QJsonDocument(answer.value("exceptionDetails").toObject()).toJson().toStdString();
        return answer.value("result").toObject().value("value");
    }

    std::optional<quillet::addon::testing::TReceivedPost> WaitForPost(const std::string& path) {
        for (int tries = 0; tries < 200; ++tries) {
            for (const auto& post : m_site->Posts())
                if (post.path == path)
                    return post;
            QThread::msleep(100);
        }
        return std::nullopt;
    }

    std::unique_ptr<quillet::addon::testing::TLocalSite> m_site;
    std::unique_ptr<TQlDevToolsPipe> m_browser;
};

TEST_F(ExtensionInChromium, TheHotKeyFillsAndSubmitsTheSiteLoginThroughTheHost) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret & more");
    m_vault.Lock();
    OpenTab(Url("bank.test", "/login.html"));
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";

    // The extension's own requests: the vault opens in the host for this browser.
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(true));
    EXPECT_EQ(InWorker(worker, "request('unlock', ['wrong'])"), QJsonValue(false));
    EXPECT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    const QJsonArray listed = InWorker(worker, "request('itemsOfType', ['webforms', '" +
                                                   QString::fromStdString(Url("bank.test", "/")) + "'])")
                                  .toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value("title").toString(), "Bank");

    // The hot key on the page: one login for the site, filled and sent.
    const QJsonValue tab = InWorker(worker, "api.tabs.query({url: '*://bank.test/*'}).then((t) => t[0].id)");
    ASSERT_TRUE(tab.isDouble());
    EXPECT_EQ(InWorker(worker, QString("request('ShowPopup', [%1, true])").arg(tab.toInt())), QJsonValue(0));
    const std::optional<quillet::addon::testing::TReceivedPost> post = WaitForPost("/login");
    ASSERT_TRUE(post) << "the page was not submitted";
    EXPECT_EQ(post->body, "user=alice&pw=s3cret+%26+more");

    EXPECT_EQ(InWorker(worker, "request('lock', [])"), QJsonValue());
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(true));
}

TEST_F(ExtensionInChromium, TheBrowserGoingIdleLocksTheVaultInTheHost) {
    SetSettingBool(kSettingAutoLock, true);
    SetSettingInt(kSettingAutoLockTime, 7);
    m_vault.Lock();
    const QString worker = Worker();
    ASSERT_FALSE(worker.isEmpty()) << "the extension's background did not start";

    // A new connection, with the idle API watched: the host names its interval.
    InWorker(worker,
             "globalThis.qlIntervals = [];"
             "api.idle.setDetectionInterval = (seconds) => { qlIntervals.push(seconds); };"
             "if (port) { port.disconnect(); port = null; }");
    EXPECT_EQ(InWorker(worker, "request('unlock', ['right'])"), QJsonValue(true));
    EXPECT_EQ(InWorker(worker, "qlIntervals"), QJsonValue(QJsonArray{420}));

    // The browser cannot be made idle for real here: its listener is called as the browser would.
    InWorker(worker, "onIdleStateChanged('active')");
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(false));
    InWorker(worker, "onIdleStateChanged('idle')");
    EXPECT_EQ(InWorker(worker, "request('isLocked', [])"), QJsonValue(true));
}

}  // namespace
}  // namespace quillet::addon::test
