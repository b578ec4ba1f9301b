#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "platform/errors.h"

namespace quillet::addon {

// The way to the page agent (addon/page/agent.js) running in a browser tab.
// The page binding talks only to this, so the same binding serves a browser
// reached over its debugging protocol and one reached through our extension.
//
// Methods the agent answers (arguments and answers are JSON; an element is
// {"c": document token, "i": number}, null when there is none):
//   fields, query, findFirstField, findFieldIn, fieldsIn, adjacent, facts,
//   write, selectOption, getAttribute, setAttribute, label, formInfo,
//   findForm, getForm, focus, fireEvent, submit
// Each of them carries the token of the document it is meant for ("doc" in
// its arguments) and fails in any other document. Without one:
//   document -> {"doc": token, "url", "opaque": bool}, url, resumeSubmit
// Methods the browser side answers itself:
//   navigate {url} -> {"ok": bool}, isBusy -> bool, sendEnter -> bool,
//   tabOpen -> bool (false: the tab was closed),
//   windowRect -> {"x","y","width","height"} or null,
//   captureFormPosts {"on": bool}, continuePost {"id"}
//
// Events (TakeEvent / WaitEvent) are objects with a "type":
//   "formPost": {"id", "url", "frameUrl", "topFrame", "contentType",
//   "postData"}: a form post the page left to the browser, held back before
//   anything navigates, so the page that posted can still be read. It goes on
//   only with continuePost. Posts that page scripts send with form.submit()
//   or fetch are not seen.
class IQlAgentChannel {
public:
    virtual ~IQlAgentChannel() = default;

    // One synchronous call. Raises EQuillet when the browser or the agent
    // cannot be reached; an agent answer of "nothing" is a null value.
    virtual QJsonValue Call(const QString& method, const QJsonObject& args = {}) = 0;

    // The oldest event that arrived meanwhile, waiting up to timeoutMs for one.
    virtual std::optional<QJsonObject> WaitEvent(int timeoutMs) = 0;
    std::optional<QJsonObject> TakeEvent() { return WaitEvent(0); }

    // The browser's name as users know it, for messages.
    virtual QString BrowserName() const = 0;

    // For a browser with tabs: the tab calls reach now, and a tab they keep
    // reaching whatever the browser names meanwhile (none: the one it names).
    virtual std::optional<int> CurrentTab() const { return std::nullopt; }
    virtual std::optional<int> PinnedTab() const { return std::nullopt; }
    virtual void PinTab(std::optional<int>) {}
};

}  // namespace quillet::addon
