#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "addon/host/chrome_methods.h"
#include "addon/host/extension_link.h"
#include "addon/host/host_auto_lock.h"
#include "addon/host/native_messaging.h"
#include "addon/host/tamber_ql.h"

namespace quillet::addon {

// Serves one browser connection: reads requests {"id", "method", "args"} from
// the byte stream and answers each with {"id", "result"} or {"id", "error"}.
// Nothing is served unless the caller is our own extension.
//
// Requests arrive as the event loop reads them, also while a dialog of ours
// runs its own event loop (the unlock prompt, a question, an error box) with
// code below it waiting on the answer. So this is the one place that decides
// when a request runs: never inside another request, never while a call to
// the page waits for its answer, and never in an event loop that runs above
// the one requests arrive in. Held requests run in their order once that loop
// is back. Only the browser's idle reports run at once, ahead of anything
// held, and are never refused: a lock must not wait for a person to answer a
// dialog, nor behind what a page sent, and it closes windows by deferred
// deletion (TQlClosingDialog), so the waiting code finds them whole.

// What may wait while a dialog shows or the page is asked something; more is
// refused at once, with an answer that says so. One tab holds at most its
// share, with the windows its page opened, so a page that floods the host
// cannot crowd out the other tabs.
struct TQlHoldLimits {
    std::size_t Bytes = 16u * 1024u * 1024u;  // message text: twice the longest message a browser may send
    std::size_t Requests = 4096;
    std::size_t TabBytes = 8u * 1024u * 1024u;  // the longest message a browser may send
    std::size_t TabRequests = 1024;
};

class TQlHostServer {
public:
    using TWriter = std::function<void(const QByteArray& frame)>;
    // What requests are handed to, made by the host's setup
    // (TQlHostConnection); the auto-lock's locks come here. All required for
    // a caller that is allowed, none for one that is not.
    struct TParts {
        TQlExtensionLink* Link = nullptr;  // its pump reads what has arrived, calling Receive
        TQlHostAutoLock* AutoLock = nullptr;
        TTamberQl* Component = nullptr;
        chrome::TFrmMain* Methods = nullptr;
    };
    // Raises EQuillet when an allowed caller's parts are missing.
    TQlHostServer(const TQlCaller& caller, TWriter write, TParts parts, TQlHoldLimits limits = {});
    ~TQlHostServer();

    void Receive(const char* data, std::size_t size);
    // The caller is not allowed: the connection should end.
    bool Ended() const { return m_ended; }
    // Requests that arrived and wait to run.
    bool Holding() const { return !m_waiting.empty() || !m_idleReports.empty(); }
    // The message text they hold; never above the limits' Bytes.
    std::size_t HeldBytes() const { return m_heldBytes; }
    const TQlHoldLimits& HoldLimits() const { return m_limits; }

    chrome::TFrmMain& Methods() { return *m_methods; }
    // The component of the browser's page operations; the script methods share its vault.
    TTamberQl& Component();
    TQlHostAutoLock& AutoLock() { return *m_autoLock; }

private:
    // A request read off the connection, parsed once.
    struct THeld {
        QJsonObject Request;          // empty when Error is set
        const char* Error = nullptr;  // the answer a message that is no request gets
        QJsonValue Id;
        std::size_t Bytes = 0;     // the message text it keeps
        bool IdleReport = false;   // runs at once, also during a dialog or a page call
        bool StateReport = false;  // a tab's state report, replaced by a later one of its tab
        bool Capture = false;      // a state report with a post to capture: never replaced
        bool Popup = false;        // a popup request of Tab
        std::optional<int> Tab;
        std::optional<int>
            Share;  // whose share of the queue it takes: Tab's, or that of the tab that opened it
    };
    // What the requests of one share (a tab and those it opened, or none) hold.
    struct TTabLoad {
        std::size_t Requests = 0;
        std::size_t Bytes = 0;
    };
    static THeld Parse(const QByteArray& message);
    void Hold(THeld held);
    bool Fits(const THeld& held, const THeld* replaced) const;
    void Count(const THeld& held, bool add);
    THeld TakeHeld(std::deque<THeld>::iterator at);

    void Drain();
    // A hot-key request that must not run: answered at once. False: it waits its turn.
    bool AnswerRepeatedHotKey(const QJsonObject& request);
    // Some event loop runs above the one requests arrive in: a dialog's.
    bool InDialogLoop() const;
    void RunIdleReports();
    void DrainLater();
    void Handle(const THeld& held);
    void Send(const QJsonObject& reply);
    void AutoLockFired();

    TQlCaller m_caller;
    TWriter m_write;
    TQlNativeReader m_reader;
    TQlHoldLimits m_limits;
    std::deque<THeld> m_waiting;
    std::deque<THeld> m_idleReports;  // run before anything held, whatever waits
    std::size_t m_heldBytes = 0;
    std::map<std::optional<int>, TTabLoad> m_tabLoads;
    std::vector<std::optional<int>> m_runningPopups;  // the tabs of the popup requests running
    TQlExtensionLink* m_link;
    TQlHostAutoLock* m_autoLock;
    TTamberQl* m_component;
    chrome::TFrmMain* m_methods;
    bool m_busy = false;
    bool m_ended = false;
    int m_arrivalLevel;                    // the event loop level requests arrive in, at its lowest
    std::unique_ptr<QTimer> m_drainLater;  // runs held requests once they may run
};

}  // namespace quillet::addon
