#include "addon/host/host_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "platform/errors.h"

namespace quillet::addon {

namespace {

int LoopLevel() {
    return QThread::currentThread()->loopLevel();
}

// While a dialog runs, how often held requests look whether it has ended.
constexpr int kDialogRetryMs = 10;

bool IsPopup(const QJsonObject& request) {
    return request.value("method").toString() == QLatin1String("ShowPopup");
}

std::optional<int> TabOf(const QJsonObject& request) {
    const QJsonValue tab = request.value("args").toArray().at(0);
    return tab.isDouble() ? std::optional<int>(tab.toInt()) : std::nullopt;
}

// The tab whose share of the queue a request takes: the one that opened its
// tab's page, back to the first, as the extension names it. A page and the
// windows it opened thus take one share between them.
std::optional<int> ShareOf(const QJsonObject& request, std::optional<int> tab) {
    const QJsonValue share = request.value("share");
    return tab && share.isDouble() ? std::optional<int>(share.toInt()) : tab;
}

// The hot key's request: the popup of a tab with its fill.
bool IsHotKey(const QJsonObject& request) {
    const QJsonValue id = request.value("id");
    return IsPopup(request) && (id.isDouble() || id.isString()) &&
           request.value("args").toArray().at(1).toBool();
}

// Marks a tab's popup request as running for as long as it runs.
class TRunningPopup {
public:
    TRunningPopup(std::vector<std::optional<int>>& running, std::optional<int> tab)
        : m_running(running), m_tab(tab) {
        m_running.push_back(tab);
    }
    ~TRunningPopup() { m_running.erase(std::find(m_running.begin(), m_running.end(), m_tab)); }
    TRunningPopup(const TRunningPopup&) = delete;
    TRunningPopup& operator=(const TRunningPopup&) = delete;

private:
    std::vector<std::optional<int>>& m_running;
    std::optional<int> m_tab;
};

}  // namespace

TQlHostServer::TQlHostServer(const TQlCaller& caller, TWriter write, TParts parts, TQlHoldLimits limits)
    : m_caller(caller),
      m_write(std::move(write)),
      m_limits(limits),
      m_link(parts.Link),
      m_autoLock(parts.AutoLock),
      m_component(parts.Component),
      m_methods(parts.Methods),
      m_arrivalLevel(INT_MAX) {
    if (!IsAllowedCaller(m_caller)) {
        Send(QJsonObject{{"error", "This caller is not allowed."}});
        m_ended = true;
        m_link = nullptr;  // nothing of ours serves it
        m_autoLock = nullptr;
        m_component = nullptr;
        m_methods = nullptr;
        return;
    }
    if (!m_link || !m_autoLock || !m_component || !m_methods)
        throw EQuillet("The browser host's server was not given what it serves with.");
    m_autoLock->SetOnLock([this](IQlAutoLock&) { AutoLockFired(); });
}

TTamberQl& TQlHostServer::Component() {
    return *m_component;
}

TQlHostServer::~TQlHostServer() {
    if (m_autoLock)
        m_autoLock->SetOnLock(nullptr);
}

void TQlHostServer::AutoLockFired() {
    if (m_methods->IsLocked())
        return;
    // Our windows go first (the popup, the save dialogs): none of them may
    // stay open on a locked vault. The vault is locked even when one of them
    // refuses to close.
    m_component->CloseWindowsForLock();
    m_methods->Lock();
    // A fill under way has its secret in hand: it goes no further into the page.
    m_component->StopBoundOperation();
}

void TQlHostServer::Receive(const char* data, std::size_t size) {
    if (m_ended)
        return;
    // Input is read by the event loop the program serves from; a loop above
    // it is a dialog's.
    m_arrivalLevel = std::min(m_arrivalLevel, LoopLevel());
    m_reader.Feed(data, size);
    while (std::optional<TQlIncoming> incoming = m_reader.Next()) {
        if (incoming->TooLong) {
            // Its text is passed over unread, and the connection reads on.
            THeld held;
            held.Error = "The message is too long; Quillet did not read it.";
            Hold(std::move(held));
            continue;
        }
        THeld held = Parse(incoming->Json);
        // Answers to the host's own calls go straight to the call waiting for them.
        if (!held.Error && held.Request.contains("reply"))
            m_link->TakeReply(held.Request);
        else if (held.IdleReport)
            m_idleReports.push_back(std::move(held));  // never bounded: they run before this returns
        else if (held.Error || !AnswerRepeatedHotKey(held.Request))
            Hold(std::move(held));
    }
    Drain();
}

TQlHostServer::THeld TQlHostServer::Parse(const QByteArray& message) {
    THeld held;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        held.Error = "The message is not a JSON object.";
        return held;
    }
    held.Request = document.object();
    held.Id = held.Request.value("id");
    if (!held.Id.isDouble() && !held.Id.isString()) {
        held.Id = QJsonValue::Null;
        held.Bytes = std::size_t(message.size());
        return held;  // answered in its turn, as a request without an id
    }
    const std::string method = held.Request.value("method").toString().toStdString();
    held.Bytes = std::size_t(message.size());
    held.IdleReport = TQlHostAutoLock::HasOperation(method);
    held.Tab = TabOf(held.Request);
    held.Share = ShareOf(held.Request, held.Tab);
    held.StateReport = method == "StateChange" && held.Tab.has_value();
    held.Capture = held.StateReport && held.Request.value("args").toArray().at(3).isObject();
    held.Popup = IsPopup(held.Request);
    return held;
}

void TQlHostServer::Hold(THeld held) {
    // A tab's state report replaces the one of its tab that still waits: the
    // tab has moved on since. The earlier one is answered now and gives its
    // place back. One with a post to capture is never replaced: the login in
    // it would be lost.
    auto earlier = m_waiting.end();
    if (held.StateReport)
        earlier = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const THeld& waiting) {
            return waiting.StateReport && !waiting.Capture && waiting.Tab == held.Tab;
        });
    const bool replaces = earlier != m_waiting.end();
    if (!Fits(held, replaces ? &*earlier : nullptr)) {
        Send(QJsonObject{{"id", held.Id.isUndefined() ? QJsonValue(QJsonValue::Null) : held.Id},
                         {"error", "Too many requests are waiting for Quillet; this one was refused."}});
        return;
    }
    if (replaces) {
        const QJsonValue id = earlier->Id;
        TakeHeld(earlier);
        Send(QJsonObject{{"id", id}, {"result", 0}});  // what the report would have answered
    }
    Count(held, true);
    m_waiting.push_back(std::move(held));
}

bool TQlHostServer::Fits(const THeld& held, const THeld* replaced) const {
    const std::size_t freedRequests = replaced ? 1 : 0;
    const std::size_t freedBytes = replaced ? replaced->Bytes : 0;
    TTabLoad tab;
    if (const auto found = m_tabLoads.find(held.Share); found != m_tabLoads.end())
        tab = found->second;
    // A replaced report is of the same tab, so it frees room in both.
    return m_waiting.size() - freedRequests < m_limits.Requests &&
           m_heldBytes - freedBytes + held.Bytes <= m_limits.Bytes &&
           tab.Requests - freedRequests < m_limits.TabRequests &&
           tab.Bytes - freedBytes + held.Bytes <= m_limits.TabBytes;
}

void TQlHostServer::Count(const THeld& held, bool add) {
    TTabLoad& tab = m_tabLoads[held.Share];
    if (add) {
        m_heldBytes += held.Bytes;
        ++tab.Requests;
        tab.Bytes += held.Bytes;
        return;
    }
    m_heldBytes -= held.Bytes;
    tab.Bytes -= held.Bytes;
    if (--tab.Requests == 0)
        m_tabLoads.erase(held.Share);
}

TQlHostServer::THeld TQlHostServer::TakeHeld(std::deque<THeld>::iterator at) {
    THeld held = std::move(*at);
    m_waiting.erase(at);
    Count(held, false);
    return held;
}

bool TQlHostServer::AnswerRepeatedHotKey(const QJsonObject& request) {
    if (!IsHotKey(request))
        return false;
    // Held, it would run once the fill before it has ended and fill the same
    // page again, and perhaps send it again: a second sign-in, a one-time
    // code used twice. So a press for a tab whose popup or fill is running
    // or waiting is answered now and never run; other tabs keep their turn.
    const std::optional<int> tab = TabOf(request);
    const bool sameTab =
        std::find(m_runningPopups.begin(), m_runningPopups.end(), tab) != m_runningPopups.end() ||
        std::any_of(m_waiting.begin(), m_waiting.end(),
                    [&](const THeld& waiting) { return waiting.Popup && waiting.Tab == tab; });
    if (sameTab) {
        Send(QJsonObject{{"id", request.value("id")},
                         {"error", "A fill for this tab is already in progress."}});
        return true;
    }
    // The hot key rests while a window of this connection is open; a press that has to
    // wait is judged when it came, not after the window has gone.
    const bool held = m_busy || (m_link && m_link->Waiting()) || InDialogLoop();
    if (held && m_component && m_component->HotKeyRests()) {
        m_component->HotKeyWhileResting();
        Send(QJsonObject{{"id", request.value("id")}, {"result", 0}});
        return true;
    }
    return false;
}

bool TQlHostServer::InDialogLoop() const {
    return LoopLevel() > m_arrivalLevel;
}

void TQlHostServer::DrainLater() {
    if (!m_drainLater) {
        m_drainLater = std::make_unique<QTimer>();
        m_drainLater->setSingleShot(true);
        QObject::connect(m_drainLater.get(), &QTimer::timeout, [this] { Drain(); });
    }
    // Inside a dialog's loop: look again now and then until it has ended,
    // without keeping the processor busy while the person reads it.
    const int interval = InDialogLoop() ? kDialogRetryMs : 0;
    if (!m_drainLater->isActive() || m_drainLater->interval() > interval)
        m_drainLater->start(interval);
}

void TQlHostServer::RunIdleReports() {
    // A lock may run code that reads input again: each report is taken before it runs.
    while (!m_idleReports.empty() && !m_ended) {
        const THeld report = std::move(m_idleReports.front());
        m_idleReports.pop_front();
        Handle(report);
    }
}

void TQlHostServer::Drain() {
    if (m_ended)
        return;
    // The browser's idle reports run now, whatever runs or waits: a lock
    // waits neither for a dialog nor behind what a page sent, and a fill
    // under way stops before its next call.
    RunIdleReports();
    if (m_waiting.empty())
        return;
    if ((m_link && m_link->Waiting()) || InDialogLoop()) {
        // A call to the page waits for its answer (a fill the popup started,
        // say), or code below waits on a dialog, perhaps of the very window a
        // request would close: the requests wait for it to end.
        DrainLater();
        return;
    }
    if (m_busy)
        return;  // the running request's caller drains the rest
    m_busy = true;
    while (!m_waiting.empty() && !m_ended)
        Handle(TakeHeld(m_waiting.begin()));
    m_busy = false;
}

void TQlHostServer::Handle(const THeld& held) {
    if (held.Error) {
        Send(QJsonObject{{"id", QJsonValue::Null}, {"error", held.Error}});
        return;
    }
    const QJsonObject& request = held.Request;
    const QJsonValue id = held.Id;
    if (!id.isDouble() && !id.isString()) {
        Send(QJsonObject{{"id", QJsonValue::Null}, {"error", "The request has no id."}});
        return;
    }
    const QString method = request.value("method").toString();
    const QJsonValue args = request.value("args");
    if (!args.isUndefined() && !args.isArray()) {
        Send(QJsonObject{{"id", id}, {"error", "The arguments are not a list."}});
        return;
    }
    if (TTamberQl::HasOperation(method.toStdString())) {
        std::optional<TRunningPopup> running;
        if (IsPopup(request))
            running.emplace(m_runningPopups, TabOf(request));
        const std::uint32_t code = Component().Invoke(method.toStdString(), args.toArray());
        Send(QJsonObject{{"id", id}, {"result", double(code)}});
        return;
    }
    if (TQlHostAutoLock::HasOperation(method.toStdString())) {
        try {
            Send(QJsonObject{{"id", id},
                             {"result", m_autoLock->Invoke(method.toStdString(), args.toArray())}});
        } catch (const std::exception& e) {
            Send(QJsonObject{{"id", id}, {"error", QString::fromUtf8(e.what())}});
        }
        return;
    }
    if (!chrome::TFrmMain::HasMethod(method.toStdString())) {
        Send(QJsonObject{{"id", id}, {"error", "no such method"}});
        return;
    }
    try {
        const QJsonValue result = m_methods->Invoke(method.toStdString(), args.toArray());
        Send(QJsonObject{{"id", id}, {"result", result}});
    } catch (const std::exception& e) {
        // A message of ours; never an argument's text.
        Send(QJsonObject{{"id", id}, {"error", QString::fromUtf8(e.what())}});
    }
}

void TQlHostServer::Send(const QJsonObject& reply) {
    for (const QByteArray& frame : ReplyFrames(reply))
        m_write(frame);
}

}  // namespace quillet::addon
