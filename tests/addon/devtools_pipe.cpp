#include "tests/addon/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

extern char** environ;

namespace quillet::addon {

namespace {

using Clock = std::chrono::steady_clock;

const QString kWorld = QStringLiteral("quillet");
// Present in the agent's world only while form posts are wanted.
const QString kSubmitBinding = QStringLiteral("__quilletSubmit");

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? tmp : "/tmp";
}

// Closes a descriptor once, whatever path leaves the scope.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0)
            ::close(fd);
    }
};

QString ErrorMessage(const QJsonObject& error) {
    const QString message = error.value("message").toString();
    return message.isEmpty() ? QStringLiteral("unknown error") : message;
}

}  // namespace

std::string FindChromium() {
    if (const char* own = std::getenv("QUILLET_CHROMIUM"); own && *own)
        return ::access(own, X_OK) == 0 ? own : "";
    for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

QString AgentSource() {
    static const QString source = [] {
        QFile file(QStringLiteral(":/page/agent.js"));
        if (!file.open(QIODevice::ReadOnly))
            throw EQuillet("The page agent is missing from this program.");
        return QString::fromUtf8(file.readAll());
    }();
    return source;
}

// --- TQlDevToolsPipe

TQlDevToolsPipe::TQlDevToolsPipe(const TQlChromiumOptions& options) : m_options(options) {
    const std::string binary = options.Binary.empty() ? FindChromium() : options.Binary;
    if (binary.empty())
        throw EQuillet(
            "Chromium is not installed (looked for /usr/lib/chromium/chromium and /usr/bin/chromium).");

    std::string folder =
        (options.ProfileParent.empty() ? TempRoot() : options.ProfileParent) + "/quillet-chromium-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw EQuillet("Cannot create a profile folder for Chromium: " + std::string(std::strerror(errno)));
    m_profile = folder;
    for (const auto& [path, text] : options.ProfileFiles) {
        const std::filesystem::path inside = std::filesystem::path(path).lexically_normal();
        std::error_code error;
        if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") {
            std::filesystem::remove_all(m_profile, error);
            throw EQuillet("A profile file must lie inside the profile: " + path);
        }
        const std::filesystem::path file = std::filesystem::path(m_profile) / inside;
        std::filesystem::create_directories(file.parent_path(), error);
        std::ofstream out(file, std::ios::binary);
        if (!(out << text && out.flush())) {
            std::filesystem::remove_all(m_profile, error);
            throw EQuillet("Cannot write " + file.string() + " into Chromium's profile.");
        }
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::filesystem::remove_all(m_profile);
        throw EQuillet("Cannot create the pipe to Chromium: " + std::string(std::strerror(errno)));
    }
    m_socket = pair[0];
    // The child's end must not already sit on 3 or 4, or dup2 would leave it close-on-exec.
    FdGuard child{::fcntl(pair[1], F_DUPFD_CLOEXEC, 10)};
    ::close(pair[1]);

    std::vector<std::string> args = {binary,
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + m_profile,
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--password-store=basic",
                                     "--disable-features=Translate,MediaRouter,OptimizationHints"};
    if (options.Headless)
        args.push_back("--headless=new");
    // Chromium's sandbox refuses to run as root; a test container is the only place we do.
    if (::geteuid() == 0)
        args.push_back("--no-sandbox");
    if (!options.HostResolverRules.isEmpty())
        args.push_back("--host-resolver-rules=" +
                       options.HostResolverRules.join(QStringLiteral(", ")).toStdString());
    for (const QString& extra : options.ExtraArguments)
        args.push_back(extra.toStdString());
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string log = m_profile + "/chromium.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, child.fd, 3);
    posix_spawn_file_actions_adddup2(&actions, child.fd, 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own, so its helpers go with it.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(options.Environment.begin(), options.Environment.end(),
                                          [&](const auto& set) { return set.first == name; });
        if (!replaced)
            environment.emplace_back(text);
    }
    for (const auto& [name, value] : options.Environment)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        m_pid = -1;
        Stop();
        throw EQuillet("Cannot start Chromium: " + std::string(std::strerror(rc)));
    }
    try {
        Call(QStringLiteral("Browser.getVersion"));
    } catch (const EQuillet& e) {
        Stop();
        throw EQuillet(std::string("Chromium did not start: ") + e.what());
    }
}

TQlDevToolsPipe::~TQlDevToolsPipe() {
    Stop();
}

void TQlDevToolsPipe::Stop() {
    if (m_pid > 0) {
        // Its helpers share the group; none may outlive the test or the host.
        // Nothing of the throw-away profile needs saving, so no polite close.
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (!m_profile.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_profile, ignored);
        m_profile.clear();
    }
}

int TQlDevToolsPipe::Send(const QString& method, const QJsonObject& params, const QString& session) {
    if (m_socket < 0)
        throw EQuillet("Chromium is not running.");
    QJsonObject message{{"id", ++m_nextId}, {"method", method}, {"params", params}};
    if (!session.isEmpty())
        message.insert("sessionId", session);
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_socket, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EQuillet("Chromium is no longer running.");
        sent += n;
    }
    return m_nextId;
}

std::optional<QJsonObject> TQlDevToolsPipe::ReadMessage(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_buffer.find('\0');
        if (end != std::string::npos) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(m_buffer.data(), end), &error);
            m_buffer.erase(0, end + 1);
            if (!doc.isObject())
                throw EQuillet("Chromium sent a message that is not JSON.");
            return doc.object();
        }
        if (m_socket < 0)
            throw EQuillet("Chromium is not running.");
        pollfd fd{m_socket, POLLIN, 0};
        const int ready = ::poll(&fd, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(m_socket, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EQuillet("Chromium is no longer running.");
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

QJsonObject TQlDevToolsPipe::Call(const QString& method, const QJsonObject& params, const QString& session) {
    const int id = Send(method, params, session);
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.CallTimeoutMs);
    for (;;) {
        const auto message = ReadMessage(MsLeft(deadline));
        if (!message)
            throw EQuillet("Chromium did not answer " + method.toStdString() + " in time.");
        if (message->contains("id")) {
            if (message->value("id").toInt() != id)
                continue;  // the answer to a command sent without waiting
            if (message->contains("error"))
                throw EQuillet(method.toStdString() + ": " +
                               ErrorMessage(message->value("error").toObject()).toStdString());
            return message->value("result").toObject();
        }
        m_events.push_back(*message);
    }
}

std::optional<QJsonObject> TQlDevToolsPipe::NextEvent(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_events.empty()) {
        const auto message = ReadMessage(MsLeft(deadline));
        if (!message)
            return std::nullopt;
        if (message->contains("method"))
            m_events.push_back(*message);
    }
    QJsonObject event = m_events.front();
    m_events.pop_front();
    return event;
}

// --- TQlDevToolsChannel

TQlDevToolsChannel::TQlDevToolsChannel(const TQlChromiumOptions& options)
    : m_pipe(std::make_unique<TQlDevToolsPipe>(options)) {
    Attach();
}

TQlDevToolsChannel::~TQlDevToolsChannel() = default;

void TQlDevToolsChannel::Attach() {
    const QJsonArray targets = m_pipe->Call("Target.getTargets").value("targetInfos").toArray();
    for (const auto& t : targets)
        if (t.toObject().value("type").toString() == "page") {
            m_targetId = t.toObject().value("targetId").toString();
            break;
        }
    if (m_targetId.isEmpty())
        m_targetId =
            m_pipe->Call("Target.createTarget", {{"url", "about:blank"}}).value("targetId").toString();
    m_session = m_pipe->Call("Target.attachToTarget", {{"targetId", m_targetId}, {"flatten", true}})
                    .value("sessionId")
                    .toString();
    m_pipe->Call("Page.enable", {}, m_session);
    m_pipe->Call("Runtime.enable", {}, m_session);
    // Without it a headless page never holds the focus, and focus and blur handlers never run.
    m_pipe->Call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, m_session);
    m_pipe->Call("Page.addScriptToEvaluateOnNewDocument", {{"source", AgentSource()}, {"worldName", kWorld}},
                 m_session);
    const QJsonObject frame = m_pipe->Call("Page.getFrameTree", {}, m_session)
                                  .value("frameTree")
                                  .toObject()
                                  .value("frame")
                                  .toObject();
    m_mainFrame = frame.value("id").toString();
    Pump(0);
}

void TQlDevToolsChannel::Handle(const QJsonObject& event) {
    if (event.value("sessionId").toString() != m_session)
        return;
    const QString method = event.value("method").toString();
    const QJsonObject params = event.value("params").toObject();
    if (method == "Runtime.executionContextCreated") {
        const QJsonObject context = params.value("context").toObject();
        if (context.value("name").toString() == kWorld &&
            context.value("auxData").toObject().value("frameId").toString() == m_mainFrame)
            m_context = context.value("id").toInt();
    } else if (method == "Runtime.executionContextDestroyed") {
        if (params.value("executionContextId").toInt() == m_context)
            m_context = 0;
    } else if (method == "Runtime.executionContextsCleared") {
        m_context = 0;
    } else if (method == "Page.frameNavigated") {
        const QJsonObject frame = params.value("frame").toObject();
        if (!frame.contains("parentId") && frame.value("id").toString() != m_mainFrame) {
            m_mainFrame = frame.value("id").toString();
            m_context = 0;
        }
    } else if (method == "Page.frameStartedLoading") {
        if (params.value("frameId").toString() == m_mainFrame)
            m_loading = true;
    } else if (method == "Page.frameStoppedLoading") {
        if (params.value("frameId").toString() == m_mainFrame)
            m_loading = false;
    } else if (method == "Runtime.bindingCalled") {
        if (params.value("name").toString() != kSubmitBinding)
            return;
        const QJsonObject post =
            QJsonDocument::fromJson(params.value("payload").toString().toUtf8()).object();
        if (post.isEmpty())
            return;
        // The post is held by the agent of the document that posted (a frame's
        // own when it came from a frame); its id says where to send it on.
        m_agentEvents.push_back(QJsonObject{
            {"type", "formPost"},
            {"id", QStringLiteral("%1:%2")
                       .arg(params.value("executionContextId").toInt())
                       .arg(post.value("id").toInt())},
            {"url", post.value("url")},
            {"frameUrl", post.value("frameUrl")},
            {"topFrame", post.value("topFrame")},
            {"contentType", post.value("contentType")},
            {"postData", post.value("postData")},
        });
    }
}

void TQlDevToolsChannel::Pump(int timeoutMs) {
    auto event = m_pipe->NextEvent(timeoutMs);
    while (event) {
        Handle(*event);
        event = m_pipe->NextEvent(0);
    }
}

int TQlDevToolsChannel::AgentContext() {
    Pump(0);
    if (m_context == 0) {
        // The document that was there before we attached, or one whose world is not made yet.
        const int context = m_pipe
                                ->Call("Page.createIsolatedWorld",
                                       {{"frameId", m_mainFrame}, {"worldName", kWorld}}, m_session)
                                .value("executionContextId")
                                .toInt();
        const QJsonObject result = m_pipe->Call(
            "Runtime.evaluate", {{"expression", AgentSource()}, {"contextId", context}}, m_session);
        if (result.contains("exceptionDetails"))
            throw EQuillet("The page agent could not start in this page.");
        m_context = context;
    }
    return m_context;
}

QJsonValue TQlDevToolsChannel::CallAgent(const QString& method, const QJsonObject& args, int context) {
    for (int attempt = 0;; ++attempt) {
        QJsonObject result;
        try {
            if (context == 0)
                context = AgentContext();
            result = m_pipe->Call(
                "Runtime.callFunctionOn",
                {{"functionDeclaration", "function(m, a) { return globalThis.__quilletAgent(m, a); }"},
                 {"executionContextId", context},
                 {"arguments", QJsonArray{QJsonObject{{"value", method}}, QJsonObject{{"value", args}}}},
                 {"returnByValue", true}},
                m_session);
        } catch (const EQuillet&) {
            // The document went away between our last look and the call: ask the new one.
            if (attempt > 0 || context != m_context)
                throw;
            m_context = 0;
            context = 0;
            continue;
        }
        if (result.contains("exceptionDetails")) {
            const QJsonObject details = result.value("exceptionDetails").toObject();
            const QString text =
                details.value("exception").toObject().value("description").toString().section('\n', 0, 0);
            throw EQuillet("The page agent failed in " + method.toStdString() + ": " +
                           (text.isEmpty() ? details.value("text").toString() : text).toStdString());
        }
        const QJsonObject value = result.value("result").toObject();
        return value.contains("value") ? value.value("value") : QJsonValue();
    }
}

QJsonValue TQlDevToolsChannel::Call(const QString& method, const QJsonObject& args) {
    if (method == "navigate") {
        const QJsonObject result =
            m_pipe->Call("Page.navigate", {{"url", args.value("url").toString()}}, m_session);
        const bool ok = result.value("errorText").toString().isEmpty();
        // A jump within the document loads nothing and reports no end of loading.
        if (ok && result.contains("loaderId"))
            m_loading = true;
        return QJsonObject{{"ok", ok}};
    }
    if (method == "isBusy") {
        Pump(0);
        return m_loading;
    }
    if (method == "sendEnter") {
        for (const char* type : {"keyDown", "keyUp"}) {
            QJsonObject key{{"type", type},
                            {"key", "Enter"},
                            {"code", "Enter"},
                            {"windowsVirtualKeyCode", 13},
                            {"nativeVirtualKeyCode", 13}};
            if (QString(type) == "keyDown") {
                key.insert("text", "\r");
                key.insert("unmodifiedText", "\r");
            }
            m_pipe->Call("Input.dispatchKeyEvent", key, m_session);
        }
        return true;
    }
    if (method == "windowRect") {
        const QJsonObject bounds =
            m_pipe->Call("Browser.getWindowForTarget", {{"targetId", m_targetId}}).value("bounds").toObject();
        return QJsonObject{{"x", bounds.value("left")},
                           {"y", bounds.value("top")},
                           {"width", bounds.value("width")},
                           {"height", bounds.value("height")}};
    }
    if (method == "captureFormPosts") {
        const bool on = args.value("on").toBool();
        if (on)
            m_pipe->Call("Runtime.addBinding", {{"name", kSubmitBinding}, {"executionContextName", kWorld}},
                         m_session);
        else
            m_pipe->Call("Runtime.removeBinding", {{"name", kSubmitBinding}}, m_session);
        return true;
    }
    if (method == "continuePost") {
        const QStringList id = args.value("id").toString().split(':');
        if (id.size() != 2)
            return false;
        return CallAgent("resumeSubmit", {{"id", id[1].toInt()}}, id[0].toInt());
    }
    if (method == "submit") {
        // The extension's side waits to see the form's request; here the
        // page's own load shows it, so a submit the page took counts as sent.
        const QJsonValue answer = CallAgent(method, args);
        return answer.isObject() || answer == QJsonValue(QStringLiteral("form-kept")) ||
               answer == QJsonValue(true);
    }
    return CallAgent(method, args);
}

std::optional<QJsonObject> TQlDevToolsChannel::WaitEvent(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!m_agentEvents.empty()) {
            QJsonObject event = m_agentEvents.front();
            m_agentEvents.pop_front();
            return event;
        }
        const int left = MsLeft(deadline);
        Pump(left);
        if (left == 0 && m_agentEvents.empty())
            return std::nullopt;
    }
}

QJsonValue TQlDevToolsChannel::EvaluateInPage(const QString& expression) {
    const QJsonObject result = m_pipe->Call(
        "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
        m_session);
    if (result.contains("exceptionDetails"))
        throw EQuillet("Script in the page failed: " +
                       result.value("exceptionDetails").toObject().value("text").toString().toStdString());
    return result.value("result").toObject().value("value");
}

bool TQlDevToolsChannel::WaitLoaded(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump(0);
        if (!m_loading) {
            try {
                if (EvaluateInPage("document.readyState").toString() == "complete") {
                    Pump(0);
                    if (!m_loading)
                        return true;
                }
            } catch (const EQuillet&) {
                // The document is being replaced; look again.
            }
        }
        if (MsLeft(deadline) == 0)
            return false;
        Pump(std::min(50, MsLeft(deadline)));
    }
}

}  // namespace quillet::addon
