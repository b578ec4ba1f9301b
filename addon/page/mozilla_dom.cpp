/*
 * Turns the controller's element queries and writes into agent calls, each one passing through
 * Invoke, which tags it with a document token. Elements are TQlAgentElement values (token, number,
 * tag, type), built by ElementFromAgent and read back by AgentElement. Each element method returns
 * an empty result for any other element type. When bound, Invoke sends only to that document and,
 * after the first failure, records whether the document was replaced or its tab closed, then sends
 * nothing more. When unbound, it follows the document the tab shows and asks again once when that
 * one has gone. A failure reaches callers as an empty value, 0 or none, with ErrorText set.
 */
#include "addon/page/mozilla_dom.h"

#include <QJsonArray>

#include "addon/dom_text.h"
#include "addon/page_snapshot.h"
#include "platform/text.h"

namespace quillet::addon {

namespace {

// GetValue's value for a checked field of kind 4.
const std::u16string kCheckMark = u"\u2713";

// Keeps order, so the names and values lists stay aligned entry by entry.
QJsonArray Texts(const std::vector<std::u16string>& texts) {
    QJsonArray array;
    for (const auto& t : texts)
        array.append(platform::ToQStringReadingBom(t));
    return array;
}

// The element a search is limited to, given by its tag and one attribute name and value.
QJsonObject Info(const TQlElementInfo& info) {
    return {{"tag", platform::ToQStringReadingBom(info.Tag)},
            {"attrName", platform::ToQStringReadingBom(info.AttrName)},
            {"attrValue", platform::ToQStringReadingBom(info.AttrValue)}};
}

// Non-object entries, such as nulls, are skipped, so the result may be shorter than the agent's
// list; an answer that is no array gives an empty list.
TQlElements ElementsFrom(const QJsonValue& list) {
    TQlElements elements;
    for (const auto& d : list.toArray())
        if (auto e = ElementFromAgent(d))
            elements.push_back(std::move(e));
    return elements;
}

// The kind comes from tag and type alone through addon::ClassifyField, without a page call.
std::uint8_t KindOf(const QJsonObject& description) {
    return ClassifyField(platform::ToU16String(description.value("tag").toString()),
                         platform::ToU16String(description.value("type").toString()));
}

}  // namespace

// A non-object gives null; a missing "i" reads as 0.
TQlElement ElementFromAgent(const QJsonValue& description) {
    if (!description.isObject())
        return nullptr;
    const QJsonObject d = description.toObject();
    return std::make_shared<TQlAgentElement>(d.value("c").toString(), d.value("i").toInt(),
                                             d.value("tag").toString(), d.value("type").toString());
}

// Null for a null element and for any element that is not an agent element.
const TQlAgentElement* AgentElement(const TQlElement& element) {
    return dynamic_cast<const TQlAgentElement*>(element.get());
}

TQlMozillaDOM::TQlMozillaDOM(IQlAgentChannel& channel) : m_channel(channel) {}

// The fallback text, used when a failure is neither a replaced document nor a closed tab.
void TQlMozillaDOM::SetAccessError() {
    const QString browser = m_channel.BrowserName();
    ErrorText = platform::ToU16String(
        QStringLiteral("Cannot access this %1 document.\n\nRe-starting %1 might correct this problem.")
            .arg(browser));
}

// Asked without a token. A failed call, or an answer with an empty token, gives none; Invoke
// relies on this both to learn the unbound document and to tell why a bound call failed.
std::optional<TQlDocumentFacts> TQlMozillaDOM::CurrentDocument() {
    try {
        const QJsonObject answer = m_channel.Call("document", {}).toObject();
        const std::string token = answer.value("doc").toString().toStdString();
        if (token.empty())
            return std::nullopt;
        return TQlDocumentFacts{token, platform::ToU16String(answer.value("url").toString()),
                                answer.value("opaque").toBool()};
    } catch (const EQuillet&) {
        return std::nullopt;
    }
}

// Only an explicit false counts as closed; true, null or any other answer reads as open.
bool TQlMozillaDOM::TabClosed() {
    // Only a browser side that knows its tabs can tell; any other answers "no".
    try {
        return m_channel.Call("tabOpen", {}) == QJsonValue(false);
    } catch (const EQuillet&) {
        return false;
    }
}

QJsonValue TQlMozillaDOM::Invoke(const QString& method, const QJsonObject& args) {
    // A copy of the arguments with "doc" set, replacing any "doc" the caller passed.
    const auto withDocument = [&args](const std::string& token) {
        QJsonObject tagged = args;
        tagged.insert("doc", QString::fromStdString(token));
        return tagged;
    };
    if (!m_bound.empty()) {
        // Bound: the call reaches that document or fails; nothing is sent on
        // once it failed, so a fill stops where the page changed.
        if (m_bound != m_lost) {
            // Trace: bound to A, the call fails, m_lost becomes A and the tab is asked again. If
            // it answers B, m_replaced is set. If it answers nothing and reports closed, m_closed
            // is set. If it answers A again, neither flag is set and the access text applies. In
            // each case later calls skip the channel, because m_lost equals m_bound.
            try {
                return m_channel.Call(method, withDocument(m_bound));
            } catch (const EQuillet&) {
                m_lost = m_bound;
                const std::optional<TQlDocumentFacts> now = CurrentDocument();
                m_replaced = now && now->Document != m_bound;
                m_closed = !now && TabClosed();
            }
        }
        // Reached on every call while the document is lost, not only the first, so each one
        // returns null and sets ErrorText again.
        if (m_replaced)
            ErrorText = u"The page changed while Quillet was filling it, so Quillet stopped.";
        else if (m_closed)
            ErrorText = u"The page was closed, so Quillet filled nothing more in it.";
        else
            SetAccessError();
        return QJsonValue();
    }
    // Unbound (reading a page, never filling it): the document the tab shows,
    // asked again once when the one seen last has gone.
    for (int attempt = 0;; ++attempt) {
        try {
            if (m_floating.empty()) {
                const std::optional<TQlDocumentFacts> now = CurrentDocument();
                if (!now)
                    throw EQuillet("no document");
                m_floating = now->Document;
            }
            return m_channel.Call(method, withDocument(m_floating));
        } catch (const EQuillet&) {
            const bool seen = !m_floating.empty();
            m_floating.clear();
            if (attempt == 0 && seen)
                continue;
            SetAccessError();
            return QJsonValue();
        }
    }
}

// denied, when given, receives the answer's "denied" count, 0 when missing or when the call
// failed.
TQlElements TQlMozillaDOM::GetFields(int* denied) {
    const QJsonObject answer = Invoke("fields", {}).toObject();
    if (denied)
        *denied = answer.value("denied").toInt();
    return ElementsFrom(answer.value("list"));
}

TQlElements TQlMozillaDOM::QueryElements(const std::vector<std::u16string>& tags,
                                         const std::vector<std::u16string>& names,
                                         const std::vector<std::u16string>& values, bool prefix,
                                         const std::u16string& radioValue) {
    // tags, names and values go as arrays; prefix lets a value match by its beginning; radio
    // narrows the search by a radio value.
    return ElementsFrom(Invoke("query", {{"tags", Texts(tags)},
                                         {"names", Texts(names)},
                                         {"values", Texts(values)},
                                         {"prefix", prefix},
                                         {"radio", platform::ToQStringReadingBom(radioValue)}}));
}

TQlElements TQlMozillaDOM::FindFields(const std::vector<std::u16string>& names,
                                      const std::vector<std::u16string>& values,
                                      const std::u16string& radioValue) {
    // Form field tags only, with exact matching.
    return QueryElements({u"input", u"select", u"textarea"}, names, values, false, radioValue);
}

TQlElement TQlMozillaDOM::FindFirstElement(const std::u16string& tag,
                                           const std::vector<std::u16string>& names,
                                           const std::vector<std::u16string>& values, bool prefix,
                                           const std::u16string& radioValue) {
    // "first" asks the agent for one description or null instead of a list.
    return ElementFromAgent(Invoke("query", {{"tags", QJsonArray{platform::ToQStringReadingBom(tag)}},
                                             {"names", Texts(names)},
                                             {"values", Texts(values)},
                                             {"prefix", prefix},
                                             {"radio", platform::ToQStringReadingBom(radioValue)},
                                             {"first", true}}));
}

TQlElement TQlMozillaDOM::FindElement(const std::u16string& tag, const std::u16string& name,
                                      const std::u16string& value, bool prefix) {
    // A single name and value pair, with no radio value.
    return FindFirstElement(tag, {name}, {value}, prefix, {});
}

TQlElement TQlMozillaDOM::FindFirstField(const std::vector<std::u16string>& names,
                                         const std::vector<std::u16string>& values,
                                         const std::u16string& radioValue) {
    return ElementFromAgent(Invoke("findFirstField", {{"names", Texts(names)},
                                                      {"values", Texts(values)},
                                                      {"radio", platform::ToQStringReadingBom(radioValue)}}));
}

TQlElement TQlMozillaDOM::FindField(const std::u16string& name, const std::u16string& value,
                                    const std::u16string& radioValue) {
    return FindFirstField({name}, {value}, radioValue);
}

TQlElement TQlMozillaDOM::FindFieldIn(const TQlElementInfo& info, const std::u16string& name,
                                      const std::u16string& value, const std::u16string& radioValue) {
    return ElementFromAgent(Invoke("findFieldIn", {{"info", Info(info)},
                                                   {"name", platform::ToQStringReadingBom(name)},
                                                   {"value", platform::ToQStringReadingBom(value)},
                                                   {"radio", platform::ToQStringReadingBom(radioValue)}}));
}

TQlElements TQlMozillaDOM::FindFieldsIn(const TQlElementInfo& info, std::uint8_t kind) {
    TQlElements result;
    // Kind 0 keeps every field; otherwise the filter runs here, on each description's tag and
    // type.
    for (const auto& d : Invoke("fieldsIn", {{"info", Info(info)}}).toArray())
        if (kind == 0 || KindOf(d.toObject()) == kind)
            result.push_back(ElementFromAgent(d));
    return result;
}

TQlElement TQlMozillaDOM::FindAdjacentField(const TQlElement& element, std::int32_t direction,
                                            std::uint8_t kind) {
    const auto* el = AgentElement(element);
    // Only directions 0 (backward) and 1 (forward) are served; any other value gives null without
    // a call.
    if (!el || (direction != 0 && direction != 1))
        return nullptr;
    const QJsonObject answer = Invoke("adjacent", {{"el", el->Handle()}}).toObject();
    const QJsonArray list = answer.value("list").toArray();
    // A missing "at" reads as -1, and an index outside the list gives null.
    const int at = answer.value("at").toInt(-1);
    if (at < 0 || at >= list.size())
        return nullptr;
    const int step = direction == 0 ? -1 : 1;
    // Trace: five entries, "at" 2, direction 1 checks 3 and then 4; direction 0 checks 1 and then
    // 0. The element itself is never returned, and the kind must match exactly, so kind 0 here
    // matches only kind-0 entries.
    for (int i = at + step; i >= 0 && i < list.size(); i += step)
        if (KindOf(list[i].toObject()) == kind)
            return ElementFromAgent(list[i]);
    return nullptr;
}

std::uint8_t TQlMozillaDOM::ClassifyField(const TQlElement& element) {
    const auto* el = AgentElement(element);
    if (!el)
        return 0;
    // The agent describes the element as it is now, so a type the page changed is seen here,
    // unlike KindOf applied to an element's stored tag and type.
    const QJsonValue d = Invoke("describe", {{"el", el->Handle()}});
    return d.isObject() ? KindOf(d.toObject()) : 0;
}

QJsonObject TQlMozillaDOM::Facts(const TQlElement& element) {
    const auto* el = AgentElement(element);
    // Empty for a non-agent element and for a failed call, since a null answer reads as an empty
    // object.
    return el ? Invoke("facts", {{"el", el->Handle()}}).toObject() : QJsonObject();
}

std::u16string TQlMozillaDOM::GetValue(const TQlElement& element) {
    const QJsonObject facts = Facts(element);
    if (facts.isEmpty())
        return {};
    const QString tag = facts.value("tag").toString();
    const QString type = facts.value("type").toString();
    const QString value = facts.value("value").toString();
    const bool checked = facts.value("checked").toBool();
    switch (KindOf(facts)) {
        // Kind 0 gives a value only for an input whose type is hidden, compared case-folded, with
        // the tag compared exactly; any other kind-0 element gives empty.
        case 0:
            return platform::SameTextUnicodeFolded(type, "hidden") && tag == "input"
                       ? platform::ToU16String(value)
                       : std::u16string();
        case 4:
            return checked ? kCheckMark : std::u16string();
        case 6: {
            // The last selected option wins, as in a list that allows several.
            QString selected;
            for (const auto& o : facts.value("options").toArray())
                if (o.toObject().value("selected").toBool())
                    selected = o.toObject().value("text").toString();
            return platform::ToU16String(selected);
        }
        case 8:
            // Kind 8 gives its value only while checked.
            return checked ? platform::ToU16String(value) : std::u16string();
        default:
            return platform::ToU16String(value);
    }
}

void TQlMozillaDOM::SetValue(const TQlElement& element, const std::u16string& value) {
    // The cast lets the stored Tag and Type follow what the agent reports, so later writes send
    // the current ones.
    auto* el = const_cast<TQlAgentElement*>(AgentElement(element));
    if (!el)
        return;
    // The kind is worked out here; when the page changed the field's type since
    // we last saw it, the agent writes nothing and we work it out again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QJsonObject answer =
            Invoke("write", {{"el", el->Handle()},
                             {"tag", el->Tag},
                             {"type", el->Type},
                             {"kind", addon::ClassifyField(platform::ToU16String(el->Tag),
                                                           platform::ToU16String(el->Type))},
                             {"value", platform::ToQStringReadingBom(value)}})
                .toObject();
        // Any answer without "changed" ends here, the null of a failed call included.
        if (!answer.contains("changed"))
            return;
        const QJsonObject now = answer.value("changed").toObject();
        el->Tag = now.value("tag").toString();
        el->Type = now.value("type").toString();
    }
}

void TQlMozillaDOM::SelectOption(const TQlElement& element, std::int32_t index) {
    if (const auto* el = AgentElement(element))
        Invoke("selectOption", {{"el", el->Handle()}, {"index", index}});
}

bool TQlMozillaDOM::HasValue(const TQlElement& element, const std::u16string& value) {
    const QJsonObject facts = Facts(element);
    const QString wanted = platform::ToQStringReadingBom(value);
    switch (KindOf(facts)) {
        case 6:
            // Kind 6: any option whose text matches case-folded; kind 8: its own value; other
            // kinds never match.
            for (const auto& o : facts.value("options").toArray())
                if (platform::SameTextUnicodeFolded(o.toObject().value("text").toString(), wanted))
                    return true;
            return false;
        case 8:
            return platform::SameTextUnicodeFolded(facts.value("value").toString(), wanted);
        default:
            return false;
    }
}

std::u16string TQlMozillaDOM::GetAttribute(const TQlElement& element, const std::u16string& name) {
    const auto* el = AgentElement(element);
    // A non-string answer, the null of a failed call included, gives an empty string, so a missing
    // attribute and a failure look the same.
    return el ? platform::ToU16String(Invoke("getAttribute", {{"el", el->Handle()},
                                                              {"name", platform::ToQStringReadingBom(name)}})
                                          .toString())
              : std::u16string();
}

void TQlMozillaDOM::SetAttribute(const TQlElement& element, const std::u16string& name,
                                 const std::u16string& value) {
    if (const auto* el = AgentElement(element))
        Invoke("setAttribute", {{"el", el->Handle()},
                                {"name", platform::ToQStringReadingBom(name)},
                                {"value", platform::ToQStringReadingBom(value)}});
}

std::u16string TQlMozillaDOM::GetLabel(const TQlElement& element) {
    const auto* el = AgentElement(element);
    if (!el)
        return {};
    const QJsonObject answer = Invoke("label", {{"el", el->Handle()}}).toObject();
    // The agent returns the markup and the element's tag, name and id; the label text is worked
    // out on this side from those.
    return GetMarkupLabel(platform::ToU16String(answer.value("markup").toString()),
                          platform::ToU16String(answer.value("tag").toString()),
                          platform::ToU16String(answer.value("name").toString()),
                          platform::ToU16String(answer.value("id").toString()));
}

std::optional<TQlElement> TQlMozillaDOM::GetFormOfNode(const TQlElement& element) {
    const auto* el = AgentElement(element);
    if (!el)
        return std::nullopt;
    const QJsonObject answer = Invoke("getForm", {{"el", el->Handle()}}).toObject();
    // "node" false: the element was not found, so none; found outside any form: a value holding
    // null.
    if (!answer.value("node").toBool())
        return std::nullopt;
    return ElementFromAgent(answer.value("form"));
}

std::optional<TQlFormInfo> TQlMozillaDOM::GetFormInfo(const TQlElement& form) {
    const auto* el = AgentElement(form);
    if (!el)
        return std::nullopt;
    const QJsonValue answer = Invoke("formInfo", {{"el", el->Handle()}});
    if (!answer.isObject())
        return std::nullopt;
    const QJsonObject info = answer.toObject();
    // Fields missing from the answer become empty strings.
    return TQlFormInfo{platform::ToU16String(info.value("id").toString()),
                       platform::ToU16String(info.value("name").toString()),
                       platform::ToU16String(info.value("method").toString()),
                       platform::ToU16String(info.value("action").toString())};
}

std::optional<bool> TQlMozillaDOM::FocusNode(const TQlElement& element) {
    const auto* el = AgentElement(element);
    if (!el)
        return std::nullopt;
    const QJsonObject answer = Invoke("focus", {{"el", el->Handle()}}).toObject();
    // Only a bound fill reacts to an emptied field. Setting m_lost as Invoke's own failure does
    // means Invoke sends nothing more to this document; when unbound, the focus result is read as
    // usual.
    if (answer.value("emptied").toBool() && !m_bound.empty()) {
        // The page took back a field that was filled: nothing more goes to it.
        m_lost = m_bound;
        ErrorText = kPageEmptiedText;
        return std::nullopt;
    }
    if (!answer.value("node").toBool())
        return std::nullopt;
    return answer.value("focused").toBool();
}

std::optional<std::int32_t> TQlMozillaDOM::FireEvent(const TQlElement& element,
                                                     const std::u16string& eventName) {
    const auto* el = AgentElement(element);
    if (!el)
        return std::nullopt;
    const QJsonValue answer =
        Invoke("fireEvent", {{"el", el->Handle()}, {"name", platform::ToQStringReadingBom(eventName)}});
    // Null or undefined gives none; any other non-number reads as 0 through toInt.
    if (answer.isNull() || answer.isUndefined())
        return std::nullopt;
    return answer.toInt();
}

TQlEnter TQlMozillaDOM::SubmitForm(const TQlElement& form) {
    const auto* el = AgentElement(form);
    // A document lost before this call never got it.
    if (!el || Lost())
        return TQlEnter::Refused;
    const QJsonValue answer = Invoke("submit", {{"el", el->Handle()}});
    // true gives Sent, false gives Refused.
    if (answer.isBool())
        return answer.toBool() ? TQlEnter::Sent : TQlEnter::Refused;
    // "unsure", or no answer at all: the form was handed to the page and may
    // have gone, so it is never submitted again. A page that the tab left, or
    // a tab that closed, needs nothing more.
    if (Lost() && (m_replaced || m_closed))
        return TQlEnter::PageGone;
    return TQlEnter::Unconfirmed;
}

// When unbound, this is the address of the document the tab shows; a failed call gives an empty
// string.
std::u16string TQlMozillaDOM::GetURL() {
    // Of the bound document: its address is what a fill checks.
    return platform::ToU16String(Invoke("url", {}).toString());
}

}  // namespace quillet::addon
