#pragma once

// Real Chromium with the extension loaded and the real host program behind
// it, on the local test site: the extension is the only way in, as for a
// person using the browser. Shared by the extension's tests and the fill
// benchmark; raises EQuillet where it cannot start, and the caller skips.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addon/host/extension_ids.h"
#include "platform/errors.h"
#include "tests/addon/chromium_harness.h"
#include "tests/addon/devtools_pipe.h"
#include "tests/support/wait_until.h"

namespace quillet::addon::test {

class TExtensionBrowser {
public:
    struct TOptions {
        std::string HostProgram;
        std::string ExtensionDir;
        // Set for the browser and so for the host it starts (a display for its windows).
        std::vector<std::pair<std::string, std::string>> Environment;
        QStringList ExtraArguments;      // for the browser
        bool InstallLater = false;       // the browser starts without it: InstallExtension()
        bool Headless = true;            // false: a window on the DISPLAY of Environment
        std::string ProfileParent = {};  // where the browser's profile goes; empty: TMPDIR
    };

    explicit TExtensionBrowser(const TOptions& options) {
        m_site = std::make_unique<quillet::addon::testing::TLocalSite>();
        TQlChromiumOptions chromium;
        chromium.HostResolverRules = {"MAP *.test 127.0.0.1"};
        m_extensionDir = options.ExtensionDir;
        const QString extension = QString::fromStdString(options.ExtensionDir);
        if (options.InstallLater)
            chromium.ExtraArguments = {"--enable-unsafe-extension-debugging"};
        else
            chromium.ExtraArguments = {"--load-extension=" + extension,
                                       "--disable-extensions-except=" + extension};
        chromium.ExtraArguments += options.ExtraArguments;
        chromium.Environment = options.Environment;
        chromium.Headless = options.Headless;
        chromium.ProfileParent = options.ProfileParent;
        // A busy machine starts the browser slowly: that is no reason to skip.
        chromium.CallTimeoutMs = 120000;
        // The browser finds the host through its manifest in the profile. The
        // extension connects as soon as it runs, so the manifest is there
        // before the browser starts: one written after would race that first
        // connection, which then fails as if no host were installed.
        chromium.ProfileFiles = {
            {"NativeMessagingHosts/" + std::string(kHostName) + ".json", HostManifest(options.HostProgram)}};
        m_browser = std::make_unique<TQlDevToolsPipe>(chromium);
    }

    // The native messaging manifest that names the program as our extension's host.
    static std::string HostManifest(const std::string& hostProgram) {
        const QJsonObject manifest{
            {"name", kHostName},
            {"description", "Quillet"},
            {"path", QString::fromStdString(hostProgram)},
            {"type", "stdio"},
            {"allowed_origins", QJsonArray{QString("chrome-extension://") + kChromiumExtensionId + "/"}}};
        return QJsonDocument(manifest).toJson(QJsonDocument::Compact).toStdString();
    }

    // Installs the extension into the running browser, as a person adds it.
    void InstallExtension() {
        m_browser->Call("Extensions.loadUnpacked", {{"path", QString::fromStdString(m_extensionDir)}});
    }

    TQlDevToolsPipe& Browser() { return *m_browser; }
    quillet::addon::testing::TLocalSite& Site() { return *m_site; }

    std::string Url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(m_site->Port()) + path;
    }

    // Opens the address in a new tab; the tab's target id.
    std::string OpenTab(const std::string& url) {
        const QJsonObject created =
            m_browser->Call("Target.createTarget", {{"url", QString::fromStdString(url)}});
        return created.value("targetId").toString().toStdString();
    }

    // A session on the target (a tab or a frame of another site).
    QString Attach(const std::string& targetId) {
        return m_browser
            ->Call("Target.attachToTarget",
                   {{"targetId", QString::fromStdString(targetId)}, {"flatten", true}})
            .value("sessionId")
            .toString();
    }

    // The first target of the type whose address starts with the prefix; empty for none.
    std::string FindTarget(const QString& type, const QString& urlPrefix) {
        const QJsonArray targets = m_browser->Call("Target.getTargets").value("targetInfos").toArray();
        for (const QJsonValue& t : targets) {
            const QJsonObject info = t.toObject();
            if (info.value("type").toString() == type && info.value("url").toString().startsWith(urlPrefix))
                return info.value("targetId").toString().toStdString();
        }
        return {};
    }

    // The extension's service worker, attached and running; its session id (empty: it never came).
    QString Worker() {
        const QString prefix = QString("chrome-extension://") + kChromiumExtensionId;
        std::string target;
        if (!quillet::test::WaitUntil(
                [&] {
                    target = FindTarget("service_worker", prefix);
                    return !target.empty();
                },
                "the extension's service worker"))
            return {};
        const QString session = Attach(target);
        // A worker may wait for its debugger before it runs its script.
        m_browser->Call("Runtime.runIfWaitingForDebugger", {}, session);
        if (!quillet::test::WaitUntil(
                [&] { return Evaluate(session, "typeof request").Value == QJsonValue("function"); },
                "the extension's background to run its script"))
            return {};
        return session;
    }

    struct TEvaluated {
        QJsonValue Value;
        std::string Exception;  // empty when it ran without one
    };
    // Runs an expression in the session's context (the background, a page)
    // and awaits it.
    TEvaluated Evaluate(const QString& session, const QString& expression, int contextId = 0) {
        QJsonObject params{{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
        if (contextId)
            params.insert("contextId", contextId);
        const QJsonObject answer = m_browser->Call("Runtime.evaluate", params, session);
        TEvaluated result{answer.value("result").toObject().value("value"), {}};
        if (answer.contains("exceptionDetails"))
            result.Exception =
                QJsonDocument(answer.value("exceptionDetails").toObject()).toJson().toStdString();
        return result;
    }

    // As a person types: focuses the element and inserts the text as keyboard input would.
    void Type(const QString& page, const QString& selector, const QString& text) {
        Focus(page, selector);
        m_browser->Call("Input.insertText", {{"text", text}}, page);
    }
    // A busy browser may still be settling the page: tried again for a while.
    void Focus(const QString& page, const QString& selector) {
        TEvaluated found;
        const ::testing::AssertionResult focused = quillet::test::WaitUntil(
            [&] {
                found = Evaluate(page, "(() => { const e = document.querySelector(" + Literal(selector) +
                                           "); if (!e) return false; e.focus(); "
                                           "return document.activeElement === e; })()");
                return found.Value == QJsonValue(true);
            },
            "the focus on " + selector.toStdString());
        if (!focused)
            throw EQuillet(std::string(focused.message()) + " " + found.Exception);
    }
    // As a person clicks: a mouse press and release over the middle of the element.
    void Click(const QString& page, const QString& selector) {
        const QJsonValue box =
            Evaluate(page, "(() => { const r = document.querySelector(" + Literal(selector) +
                               ").getBoundingClientRect(); "
                               "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                .Value;
        const double x = box.toArray().at(0).toDouble(), y = box.toArray().at(1).toDouble();
        for (const char* type : {"mousePressed", "mouseReleased"})
            m_browser->Call("Input.dispatchMouseEvent",
                            {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}},
                            page);
    }

    // Waits up to the time for the nth POST the site received at the path.
    std::optional<quillet::addon::testing::TReceivedPost> WaitForPost(const std::string& path,
                                                                      int timeoutMs = 60000, int nth = 1) {
        std::optional<quillet::addon::testing::TReceivedPost> found;
        quillet::test::WaitUntil(
            [&] {
                int seen = 0;
                for (const auto& post : m_site->Posts())
                    if (post.path == path && ++seen == nth) {
                        found = post;
                        return true;
                    }
                return false;
            },
            "a post to " + path, std::chrono::milliseconds(timeoutMs));
        return found;
    }

    // Waits up to the time for the first POST the site received that the
    // predicate picks; nullopt when none came. For what must not come: it
    // returns as soon as it does.
    template <typename Pick>
    std::optional<quillet::addon::testing::TReceivedPost> WaitForPostWhere(const Pick& pick, int timeoutMs) {
        return m_site->WaitForPostWhere(pick, std::chrono::milliseconds(timeoutMs));
    }

    // A JavaScript string literal of the text.
    static QString Literal(const QString& text) {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }

private:
    std::string m_extensionDir;
    std::unique_ptr<quillet::addon::testing::TLocalSite> m_site;
    std::unique_ptr<TQlDevToolsPipe> m_browser;
};

}  // namespace quillet::addon::test
