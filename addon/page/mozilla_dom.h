#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "addon/page/agent_channel.h"
#include "addon/page_contract.h"

namespace quillet::addon {

// An element of a page reached through the agent: the document it belongs to
// and its number there, with the tag and type it had when last seen. Handles
// of a document that is gone answer as nothing.
class TQlAgentElement : public TQlElementRef {
public:
    TQlAgentElement(QString context, int id, QString tag, QString type)
        : Context(std::move(context)), Id(id), Tag(std::move(tag)), Type(std::move(type)) {}
    QJsonObject Handle() const { return {{"c", Context}, {"i", Id}}; }
    bool SameAs(const TQlAgentElement& other) const { return Context == other.Context && Id == other.Id; }
    bool Same(const TQlElementRef& other) const override {
        const auto* agent = dynamic_cast<const TQlAgentElement*>(&other);
        return agent && SameAs(*agent);
    }

    const QString Context;
    const int Id;
    QString Tag;
    QString Type;
};

// The agent's description of an element ({c, i, tag, type}) as a handle; null for null.
TQlElement ElementFromAgent(const QJsonValue& description);
// The agent element behind a handle; null for null or another binding's handle.
const TQlAgentElement* AgentElement(const TQlElement& element);

// Reads and changes a page through the agent: fields and frames in document
// order (same-origin frames only), finding fields and forms, values by kind,
// the markup label. A failed call counts as nothing found; only a page that
// cannot be reached at all leaves a text in ErrorText.
class TQlMozillaDOM {
public:
    explicit TQlMozillaDOM(IQlAgentChannel& channel);

    IQlAgentChannel& Channel() { return m_channel; }

    // The last failure text: the document could not be reached.
    std::u16string ErrorText;

    // Every input, select and text area; denied counts frames of another origin left out.
    TQlElements GetFields(int* denied = nullptr);
    // Elements of the tags that carry one of the named attributes and match
    // one (name, value) pair ("*" matches anything; with prefix the attribute
    // begins with the value ignoring case), radio buttons of another value left out.
    TQlElements QueryElements(const std::vector<std::u16string>& tags,
                              const std::vector<std::u16string>& names,
                              const std::vector<std::u16string>& values, bool prefix,
                              const std::u16string& radioValue);
    TQlElements FindFields(const std::vector<std::u16string>& names,
                           const std::vector<std::u16string>& values, const std::u16string& radioValue);
    TQlElement FindFirstElement(const std::u16string& tag, const std::vector<std::u16string>& names,
                                const std::vector<std::u16string>& values, bool prefix,
                                const std::u16string& radioValue);
    TQlElement FindElement(const std::u16string& tag, const std::u16string& name, const std::u16string& value,
                           bool prefix);
    // The first input (radio filter applied), else select, else text area.
    TQlElement FindFirstField(const std::vector<std::u16string>& names,
                              const std::vector<std::u16string>& values, const std::u16string& radioValue);
    TQlElement FindField(const std::u16string& name, const std::u16string& value,
                         const std::u16string& radioValue);
    // The first field whose attribute equals the value inside a container matching info.
    TQlElement FindFieldIn(const TQlElementInfo& info, const std::u16string& name,
                           const std::u16string& value, const std::u16string& radioValue);
    // The fields of the kind (0: any) inside a container matching info.
    TQlElements FindFieldsIn(const TQlElementInfo& info, std::uint8_t kind);
    // The nearest field of the kind before (direction 0) or after (1) the element, in GetFields order.
    TQlElement FindAdjacentField(const TQlElement& element, std::int32_t direction, std::uint8_t kind);

    std::uint8_t ClassifyField(const TQlElement& element);
    std::u16string GetValue(const TQlElement& element);
    void SetValue(const TQlElement& element, const std::u16string& value);
    void SelectOption(const TQlElement& element, std::int32_t index);
    bool HasValue(const TQlElement& element, const std::u16string& value);
    // An input's "value" and a form's "action" are their current properties.
    std::u16string GetAttribute(const TQlElement& element, const std::u16string& name);
    // An empty value removes the attribute (an input's "value" is set empty).
    void SetAttribute(const TQlElement& element, const std::u16string& name, const std::u16string& value);
    std::u16string GetLabel(const TQlElement& element);

    // The form a field belongs to (its form owner, else the nearest form
    // above it); nullopt when the element is not in the page.
    std::optional<TQlElement> GetFormOfNode(const TQlElement& element);
    std::optional<TQlFormInfo> GetFormInfo(const TQlElement& form);
    // Focuses a visible field; nullopt when the element is not in the page.
    std::optional<bool> FocusNode(const TQlElement& element);
    // 1 when the event was not cancelled, 0 when it was; nullopt without an element.
    std::optional<std::int32_t> FireEvent(const TQlElement& element, const std::u16string& eventName);
    // Sent only once the browser saw the form's request; Unconfirmed when it
    // may have gone without that, or the call failed on its way.
    TQlEnter SubmitForm(const TQlElement& form);
    // The top document's address, without user name and password.
    std::u16string GetURL();

    // The document the tab shows now; nullopt when no agent answers.
    std::optional<TQlDocumentFacts> CurrentDocument();
    // Binds the calls to the document with the token: they reach it or fail.
    // Empty: each call reaches whichever document the tab shows.
    void BindDocument(const std::string& token) { m_bound = token; }
    const std::string& BoundDocument() const { return m_bound; }
    // A call of the bound document failed: it is gone, or another took its place.
    bool Lost() const { return !m_bound.empty() && m_bound == m_lost; }
    // Whether the browser says the tab the calls go to is no more.
    bool TabClosed();

private:
    // One call to the agent; a failure sets ErrorText and answers null.
    QJsonValue Invoke(const QString& method, const QJsonObject& args);
    QJsonObject Facts(const TQlElement& element);
    void SetAccessError();

    IQlAgentChannel& m_channel;
    std::string m_bound;      // the document every call must reach
    std::string m_lost;       // a bound document a call failed in
    bool m_replaced = false;  // and another document had taken its place
    bool m_closed = false;    // or its tab was closed
    std::string m_floating;   // unbound: the document the tab showed last
};

}  // namespace quillet::addon
