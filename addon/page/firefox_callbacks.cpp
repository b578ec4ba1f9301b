/*
 * Implements the page contract for a Gecko browser by forwarding each callback either to a
 * TQlMozillaDOM built over the same agent channel or, through Browser, straight to the browser
 * side. Query callbacks clear the DOM's error text first and then hand it to the calling
 * controller with CopyPageError when nothing was found. Target and SetTarget save and restore the
 * pinned tab and the bound document token together. SendEnter and ReadSnapshot call the channel
 * directly and add the bound token as "doc" themselves. Enter and submit outcomes are kept apart
 * as sent, refused, unconfirmed or page gone, so a fill never submits twice.
 */
#include "addon/page/firefox_callbacks.h"

#include <QUrl>

#include "addon/ql_dom.h"

namespace quillet::addon {

namespace {

// Paired with {name, name} in the lookups below, so one name is tried as an id and as a name in a
// single query.
const std::vector<std::u16string> kIdAndName = {u"id", u"name"};

}  // namespace

// StrictMode parsing, then a lower-cased scheme compare, so an HTTPS scheme written in capitals
// passes, while any other scheme, an invalid address or an empty host fails.
bool IsNavigableAddress(const std::u16string& url) {
    const QUrl parsed(QString::fromStdU16String(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

// m_dom is built over the same channel, so DOM calls and Browser calls reach the same browser and
// the same pinned tab.
TQlFirefoxCallbacks::TQlFirefoxCallbacks(IQlAgentChannel& channel) : m_channel(channel), m_dom(channel) {}

// Every callback except CanSendEnter and GetWindow.
bool TQlFirefoxCallbacks::Provides(TQlCallback callback) const {
    return callback != TQlCallback::CanSendEnter && callback != TQlCallback::GetWindow;
}

// The controller's first error text is kept: a later query that finds nothing never overwrites it.
void TQlFirefoxCallbacks::CopyPageError(TQlDOM& sender, bool found) {
    if (!found && sender.ErrorText.empty())
        sender.ErrorText = m_dom.ErrorText;
}

// A failed call becomes a null value: toBool then reads false and toObject an empty object, so
// IsBusy reports not busy and Navigate reports no success.
QJsonValue TQlFirefoxCallbacks::Browser(const QString& method, const QJsonObject& args) {
    try {
        return m_channel.Call(method, args);
    } catch (const EQuillet&) {
        return QJsonValue();
    }
}

// Unlike CopyPageError, a lost document's text replaces whatever the controller already had, so
// the reason the fill stopped is what it shows.
std::optional<bool> TQlFirefoxCallbacks::FocusElement(TQlDOM& sender, const TQlElement& element) {
    m_dom.ErrorText.clear();
    const std::optional<bool> focused = m_dom.FocusNode(element);
    if (m_dom.Lost())
        sender.ErrorText = m_dom.ErrorText;
    return focused;
}

std::optional<std::u16string> TQlFirefoxCallbacks::GetURL(TQlDOM&) {
    return m_dom.GetURL();
}

std::optional<bool> TQlFirefoxCallbacks::IsBusy(TQlDOM&) {
    return Browser("isBusy").toBool();
}

std::optional<bool> TQlFirefoxCallbacks::Navigate(TQlDOM&, const std::u16string& url) {
    // A saved address comes from the vault, which imports and other machines
    // write: a script or local-file address must not run in the page.
    if (!IsNavigableAddress(url))
        return false;
    // A missing "ok" reads as false.
    return Browser("navigate", {{"url", QString::fromStdU16String(url)}}).toObject().value("ok").toBool();
}

std::optional<std::int32_t> TQlFirefoxCallbacks::FireEvent(TQlDOM&, const TQlElement& element,
                                                           const std::u16string& eventName) {
    // When the DOM gives no result (no agent element or no answer), 0 is returned instead of none.
    return m_dom.FireEvent(element, eventName).value_or(0);
}

TQlEnter TQlFirefoxCallbacks::SubmitForm(TQlDOM&, const TQlElement& form) {
    return m_dom.SubmitForm(form);
}

std::optional<TQlElements> TQlFirefoxCallbacks::GetFields(TQlDOM& sender) {
    m_dom.ErrorText.clear();
    TQlElements fields = m_dom.GetFields();
    // An empty list counts as nothing found.
    CopyPageError(sender, !fields.empty());
    return fields;
}

std::optional<TQlElements> TQlFirefoxCallbacks::FindElements(TQlDOM& sender, const std::u16string& name,
                                                             const std::u16string& radioValue) {
    m_dom.ErrorText.clear();
    // FindFields restricts the search to input, select and textarea elements, and matches exactly.
    TQlElements found = m_dom.FindFields(kIdAndName, {name, name}, radioValue);
    CopyPageError(sender, !found.empty());
    return found;
}

std::optional<TQlElement> TQlFirefoxCallbacks::FindField(TQlDOM& sender, const TQlElementInfo& info,
                                                         const std::u16string& name,
                                                         const std::u16string& radioValue) {
    m_dom.ErrorText.clear();
    TQlElement found;
    // With no container attribute, one findFirstField query is made; with one, the search is
    // limited to that container, trying id and only then name, at two calls at most.
    if (info.AttrName.empty()) {
        // One query: an earlier field named so wins over a later one with that id.
        found = m_dom.FindFirstField(kIdAndName, {name, name}, radioValue);
    } else {
        found = m_dom.FindFieldIn(info, u"id", name, radioValue);
        if (!found)
            found = m_dom.FindFieldIn(info, u"name", name, radioValue);
    }
    CopyPageError(sender, found != nullptr);
    return found;
}

std::optional<std::uint8_t> TQlFirefoxCallbacks::GetFieldKind(TQlDOM&, const TQlElement& element) {
    // A null element yields kind 0 without a page call.
    return element ? m_dom.ClassifyField(element) : 0;
}

std::optional<std::u16string> TQlFirefoxCallbacks::GetValue(TQlDOM&, const TQlElement& element) {
    return element ? m_dom.GetValue(element) : std::u16string();
}

bool TQlFirefoxCallbacks::SetValue(TQlDOM&, const TQlElement& element, const std::u16string& value) {
    // True means there was an element to write to, not that the page accepted the value.
    if (!element)
        return false;
    m_dom.SetValue(element, value);
    return true;
}

bool TQlFirefoxCallbacks::SelectOption(TQlDOM&, const TQlElement& element, std::int32_t index) {
    if (!element)
        return false;
    m_dom.SelectOption(element, index);
    return true;
}

std::optional<bool> TQlFirefoxCallbacks::HasValue(TQlDOM&, const TQlElement& element,
                                                  const std::u16string& value) {
    if (!element)
        return std::nullopt;  // the caller's preset stands
    return m_dom.HasValue(element, value);
}

std::optional<std::u16string> TQlFirefoxCallbacks::GetAttribute(TQlDOM&, const TQlElement& element,
                                                                const std::u16string& name) {
    // A non-agent element yields an empty string rather than none.
    return m_dom.GetAttribute(element, name);
}

bool TQlFirefoxCallbacks::SetAttribute(TQlDOM&, const TQlElement& element, const std::u16string& name,
                                       const std::u16string& value) {
    if (!element)
        return false;
    m_dom.SetAttribute(element, name, value);
    return true;
}

std::optional<std::u16string> TQlFirefoxCallbacks::GetLabel(TQlDOM&, const TQlElement& element) {
    return m_dom.GetLabel(element);
}

std::optional<TQlElement> TQlFirefoxCallbacks::FindAdjacentField(TQlDOM& sender, const TQlElement& element,
                                                                 std::int32_t direction, std::uint8_t kind) {
    m_dom.ErrorText.clear();
    TQlElement found = m_dom.FindAdjacentField(element, direction, kind);
    CopyPageError(sender, found != nullptr);
    return found;
}

std::optional<TQlElements> TQlFirefoxCallbacks::FindFieldsIn(TQlDOM& sender, const TQlElementInfo& info,
                                                             std::uint8_t kind) {
    m_dom.ErrorText.clear();
    TQlElements found = m_dom.FindFieldsIn(info, kind);
    CopyPageError(sender, !found.empty());
    return found;
}

std::optional<TQlFormInfo> TQlFirefoxCallbacks::GetFormInfo(TQlDOM&, const TQlElement& form) {
    // An unanswered form still gives a value: an empty TQlFormInfo.
    return m_dom.GetFormInfo(form).value_or(TQlFormInfo{});
}

std::optional<TQlElement> TQlFirefoxCallbacks::FindForm(TQlDOM& sender, const std::u16string& attrName,
                                                        const std::u16string& attrValue, bool prefix) {
    m_dom.ErrorText.clear();
    TQlElement found = m_dom.FindElement(u"form", attrName, attrValue, prefix);
    CopyPageError(sender, found != nullptr);
    return found;
}

std::optional<TQlElement> TQlFirefoxCallbacks::GetForm(TQlDOM& sender, const TQlElement& element) {
    m_dom.ErrorText.clear();
    const std::optional<TQlElement> form = m_dom.GetFormOfNode(element);
    // "Found" means the element was there; an element outside any form counts as found and returns
    // null, with no error copied.
    CopyPageError(sender, form.has_value());
    return form.value_or(nullptr);
}

// This goes over the channel rather than through the DOM's Invoke, so the DOM's lost and replaced
// bookkeeping is neither consulted nor updated here. "unsure" gives Unconfirmed, true gives Sent,
// and anything else, such as false or null, gives Refused.
TQlEnter TQlFirefoxCallbacks::SendEnter(TQlDOM&) {
    // Enter's steps run in the page: they go to the bound document or nowhere.
    QJsonObject args;
    if (!m_dom.BoundDocument().empty())
        args.insert("doc", QString::fromStdString(m_dom.BoundDocument()));
    try {
        const QJsonValue answer = m_channel.Call("sendEnter", args);
        // The page kept its form's post and nothing showed it sent: submitting
        // it again could send the login twice.
        if (answer == QJsonValue(QStringLiteral("unsure")))
            return TQlEnter::Unconfirmed;
        return answer.toBool() ? TQlEnter::Sent : TQlEnter::Refused;
    } catch (const EQuillet&) {
        // No answer (a slow browser, a page that went away meanwhile): the
        // page may have been sent all the same, and sending it again could
        // sign in twice or spend a one-time code. The fill ends here.
        return PageMovedOn() ? TQlEnter::PageGone : TQlEnter::Unconfirmed;
    }
}

// Checks run in this order: a closed tab; then a document that answers, which counts as moved on
// only when a document was bound and its token differs (with nothing bound, nothing can be
// compared); then, when no document answers, a busy tab.
bool TQlFirefoxCallbacks::PageMovedOn() {
    if (m_dom.TabClosed())
        return true;
    const std::string& bound = m_dom.BoundDocument();
    if (const std::optional<TQlDocumentFacts> now = m_dom.CurrentDocument())
        return !bound.empty() && now->Document != bound;
    // No agent answers in a tab that is loading the next page.
    return Browser("isBusy").toBool();
}

// The pair SetTarget takes back, so a saved target restores both the tab pin and the document
// binding.
TQlPageTarget TQlFirefoxCallbacks::Target() const {
    return {m_channel.PinnedTab(), m_dom.BoundDocument()};
}

void TQlFirefoxCallbacks::SetTarget(const TQlPageTarget& target) {
    m_channel.PinTab(target.Tab);
    m_dom.BindDocument(target.Document);
}

std::optional<TQlDocumentFacts> TQlFirefoxCallbacks::CurrentDocument(TQlDOM&) {
    return m_dom.CurrentDocument();
}

// Both a failed call and a non-object answer give none.
std::optional<QJsonObject> TQlFirefoxCallbacks::ReadSnapshot() {
    // Of the bound document, else of whichever the tab shows (its token comes back with it).
    QJsonObject args;
    if (!m_dom.BoundDocument().empty())
        args.insert("doc", QString::fromStdString(m_dom.BoundDocument()));
    try {
        const QJsonValue answer = m_channel.Call("snapshot", args);
        if (answer.isObject())
            return answer.toObject();
    } catch (const EQuillet&) {
    }
    return std::nullopt;
}

// The arguments go as given: no "doc" token is added here.
std::optional<QJsonObject> TQlFirefoxCallbacks::ApplyBatch(const QJsonObject& args) {
    try {
        const QJsonValue answer = m_channel.Call("applyBatch", args);
        if (answer.isObject())
            return answer.toObject();
    } catch (const EQuillet&) {
    }
    return std::nullopt;
}

// Built like the elements that agent descriptions yield, so snapshot elements and query results
// are the same type.
TQlElement TQlFirefoxCallbacks::ElementFor(const QString& document, int id, const QString& tag,
                                           const QString& type) {
    return std::make_shared<TQlAgentElement>(document, id, tag, type);
}

// The document token and number identify an element; elements that are not agent elements have no
// key.
std::optional<std::pair<QString, int>> TQlFirefoxCallbacks::ElementKey(const TQlElement& element) {
    const TQlAgentElement* el = AgentElement(element);
    if (!el)
        return std::nullopt;
    return std::make_pair(el->Context, el->Id);
}

// A failed call or null answer gives none; a field missing from the answer reads as 0.
std::optional<QRect> TQlFirefoxCallbacks::GetWindowRect(TQlDOM&) {
    const QJsonValue rect = Browser("windowRect");
    if (!rect.isObject())
        return std::nullopt;
    const QJsonObject r = rect.toObject();
    return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                 r.value("height").toInt());
}

}  // namespace quillet::addon
