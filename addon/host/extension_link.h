#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "addon/page/agent_channel.h"

namespace quillet::addon {

// The host's calls to the extension, over the same connection the extension's
// requests arrive on: {"call": n, "tab": t, "method", "args"}, answered with
// {"reply": n, "result"} or {"reply": n, "error"}. A call waits for its answer;
// whatever else arrives meanwhile waits its turn with the connection.
class TQlExtensionLink {
public:
    using TWriter = std::function<void(const QJsonObject& message)>;
    // Reads what has arrived, waiting up to the time; false when the
    // connection has ended.
    using TPump = std::function<bool(int timeoutMs)>;

    TQlExtensionLink(TWriter write, TPump pump) : m_write(std::move(write)), m_pump(std::move(pump)) {}

    // Raises EQuillet when the browser does not answer in time, the
    // connection ended or the extension reports an error.
    QJsonValue Call(int tab, const QString& method, const QJsonObject& args);
    // An answer the connection delivered.
    void TakeReply(const QJsonObject& reply);
    // A call is waiting for its answer.
    bool Waiting() const { return m_waiting > 0; }

    int TimeoutMs = 10000;

private:
    TWriter m_write;
    TPump m_pump;
    int m_nextCall = 1;
    int m_waiting = 0;
    std::map<int, QJsonObject> m_replies;
};

// The page agent of one browser tab, reached through the extension.
class TQlExtensionChannel : public IQlAgentChannel {
public:
    TQlExtensionChannel(TQlExtensionLink& link, QString browserName)
        : m_link(link), m_browserName(std::move(browserName)) {}

    // The tab the browser named last; none: every call fails unless a tab is pinned.
    std::optional<int> Tab;

    QJsonValue Call(const QString& method, const QJsonObject& args = {}) override;
    std::optional<QJsonObject> WaitEvent(int) override { return std::nullopt; }  // posts come as requests
    QString BrowserName() const override { return m_browserName; }
    std::optional<int> CurrentTab() const override { return m_pinned ? m_pinned : Tab; }
    std::optional<int> PinnedTab() const override { return m_pinned; }
    // The outermost binding ended with the tab unpinned: the next operation starts afresh.
    void PinTab(std::optional<int> tab) override {
        m_pinned = tab;
        if (!tab)
            m_stopped = false;
    }
    // Every call fails from now until the operation bound to a tab ends; nothing
    // when none is bound.
    void StopBoundOperation() { m_stopped = m_pinned.has_value(); }
    bool Stopped() const { return m_stopped; }

private:
    std::optional<int> m_pinned;
    bool m_stopped = false;
    TQlExtensionLink& m_link;
    QString m_browserName;
};

}  // namespace quillet::addon
