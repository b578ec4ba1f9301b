#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addon/page/agent_channel.h"

namespace quillet::addon {

// Where Debian installs Chromium; empty when it is not installed.
// QUILLET_CHROMIUM names another binary.
std::string FindChromium();

struct TQlChromiumOptions {
    std::string Binary;             // empty: FindChromium()
    QStringList HostResolverRules;  // e.g. "MAP *.test 127.0.0.1"
    std::string ProfileParent;      // where the throw-away profile goes; empty: TMPDIR
    bool Headless = true;
    int CallTimeoutMs = 30000;
    QStringList ExtraArguments;  // e.g. an extension to load
    // Set in the browser's environment, over what this process has, and so in
    // the programs it starts (the extension's host: its display, for one).
    std::vector<std::pair<std::string, std::string>> Environment;
    // Files put into the profile before the browser starts (a path inside it,
    // the text): what the browser or an extension looks up at once, such as a
    // native messaging host's manifest, is there from the first moment.
    std::vector<std::pair<std::string, std::string>> ProfileFiles;
};

// A Chromium of its own, driven over its debugging pipe (file descriptors 3
// and 4, one NUL-terminated JSON message each way). No port is opened, so no
// other local program can reach the browser. The process group and the
// profile folder are ours and go with the object.
class TQlDevToolsPipe {
public:
    // Starts the browser; raises EQuillet when it cannot start or never answers.
    explicit TQlDevToolsPipe(const TQlChromiumOptions& options = {});
    ~TQlDevToolsPipe();
    TQlDevToolsPipe(const TQlDevToolsPipe&) = delete;
    TQlDevToolsPipe& operator=(const TQlDevToolsPipe&) = delete;

    // Sends a command without waiting; its answer is dropped when it comes.
    int Send(const QString& method, const QJsonObject& params = {}, const QString& session = {});
    // Sends a command and reads until its answer, keeping events for later.
    // Raises EQuillet on a protocol error, a time-out or a browser that ended.
    QJsonObject Call(const QString& method, const QJsonObject& params = {}, const QString& session = {});
    // The oldest event that arrived, waiting up to timeoutMs for one.
    std::optional<QJsonObject> NextEvent(int timeoutMs);

    pid_t Pid() const { return m_pid; }
    const std::string& ProfileFolder() const { return m_profile; }

private:
    // Reads one message, waiting up to timeoutMs; nullopt on time-out.
    std::optional<QJsonObject> ReadMessage(int timeoutMs);
    void Stop();

    TQlChromiumOptions m_options;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_nextId = 0;
    std::string m_profile;
    std::string m_buffer;
    std::deque<QJsonObject> m_events;
};

// The agent in the one page tab of a TQlDevToolsPipe's browser. The agent is
// put into an isolated world on every new document, so the page's own scripts
// can neither see it nor change the DOM prototypes it reads through.
class TQlDevToolsChannel : public IQlAgentChannel {
public:
    // Starts a browser of its own.
    explicit TQlDevToolsChannel(const TQlChromiumOptions& options = {});
    ~TQlDevToolsChannel() override;

    QJsonValue Call(const QString& method, const QJsonObject& args = {}) override;
    std::optional<QJsonObject> WaitEvent(int timeoutMs) override;
    QString BrowserName() const override { return QStringLiteral("Chromium"); }

    // For tests and the harness: the browser itself and the page's session.
    TQlDevToolsPipe& Pipe() { return *m_pipe; }
    const QString& Session() const { return m_session; }
    // Evaluates script in the page's own world (test set-up only; never with outside text).
    QJsonValue EvaluateInPage(const QString& expression);
    // Waits until the top document has loaded; false on time-out.
    bool WaitLoaded(int timeoutMs);
    // Calls the agent of the top document (or of the context given), retrying
    // once on a top document that went away meanwhile.
    QJsonValue CallAgent(const QString& method, const QJsonObject& args, int context = 0);
    // Handles what the browser reported, waiting up to timeoutMs for the first report.
    void Pump(int timeoutMs);

private:
    void Attach();
    void Handle(const QJsonObject& event);
    int AgentContext();

    std::unique_ptr<TQlDevToolsPipe> m_pipe;
    QString m_targetId;
    QString m_session;
    QString m_mainFrame;
    int m_context = 0;
    bool m_loading = false;
    std::deque<QJsonObject> m_agentEvents;
};

// The agent's script, as compiled into the program.
QString AgentSource();

}  // namespace quillet::addon
