#pragma once

#include "addon/page/agent_channel.h"
#include "addon/page/mozilla_dom.h"
#include "addon/page_contract.h"
#include "addon/page_snapshot.h"

namespace quillet::addon {

// The page contract over the agent: the callback bodies of the Gecko page
// binding. Everything a body does goes through the channel, whichever way it
// reaches the browser. Not provided: whether Enter may be sent (the engine's
// preset stands) and the browser's window (a headless or remote browser has
// none we could hand the window manager; GetWindowRect serves for placing).
class TQlFirefoxCallbacks : public IQlPage, public IQlPageBatch {
public:
    explicit TQlFirefoxCallbacks(IQlAgentChannel& channel);

    TQlMozillaDOM& DOM() { return m_dom; }

    bool Provides(TQlCallback callback) const override;

    std::optional<bool> FocusElement(TQlDOM& sender, const TQlElement& element) override;
    std::optional<std::u16string> GetURL(TQlDOM& sender) override;
    std::optional<bool> IsBusy(TQlDOM& sender) override;
    std::optional<bool> Navigate(TQlDOM& sender, const std::u16string& url) override;
    std::optional<std::int32_t> FireEvent(TQlDOM& sender, const TQlElement& element,
                                          const std::u16string& eventName) override;
    TQlEnter SubmitForm(TQlDOM& sender, const TQlElement& form) override;
    std::optional<TQlElements> GetFields(TQlDOM& sender) override;
    std::optional<TQlElements> FindElements(TQlDOM& sender, const std::u16string& name,
                                            const std::u16string& radioValue) override;
    std::optional<TQlElement> FindField(TQlDOM& sender, const TQlElementInfo& info,
                                        const std::u16string& name,
                                        const std::u16string& radioValue) override;
    std::optional<std::uint8_t> GetFieldKind(TQlDOM& sender, const TQlElement& element) override;
    std::optional<std::u16string> GetValue(TQlDOM& sender, const TQlElement& element) override;
    bool SetValue(TQlDOM& sender, const TQlElement& element, const std::u16string& value) override;
    bool SelectOption(TQlDOM& sender, const TQlElement& element, std::int32_t index) override;
    std::optional<bool> HasValue(TQlDOM& sender, const TQlElement& element,
                                 const std::u16string& value) override;
    std::optional<std::u16string> GetAttribute(TQlDOM& sender, const TQlElement& element,
                                               const std::u16string& name) override;
    bool SetAttribute(TQlDOM& sender, const TQlElement& element, const std::u16string& name,
                      const std::u16string& value) override;
    std::optional<std::u16string> GetLabel(TQlDOM& sender, const TQlElement& element) override;
    std::optional<TQlElement> FindAdjacentField(TQlDOM& sender, const TQlElement& element,
                                                std::int32_t direction, std::uint8_t kind) override;
    std::optional<TQlElements> FindFieldsIn(TQlDOM& sender, const TQlElementInfo& info,
                                            std::uint8_t kind) override;
    std::optional<TQlFormInfo> GetFormInfo(TQlDOM& sender, const TQlElement& form) override;
    std::optional<TQlElement> FindForm(TQlDOM& sender, const std::u16string& attrName,
                                       const std::u16string& attrValue, bool prefix) override;
    std::optional<TQlElement> GetForm(TQlDOM& sender, const TQlElement& element) override;
    TQlEnter SendEnter(TQlDOM& sender) override;
    std::optional<QRect> GetWindowRect(TQlDOM& sender) override;

    TQlPageTarget Target() const override;
    void SetTarget(const TQlPageTarget& target) override;
    std::optional<int> CurrentTab() const override { return m_channel.CurrentTab(); }
    std::optional<TQlDocumentFacts> CurrentDocument(TQlDOM& sender) override;
    bool TargetLost() const override { return m_dom.Lost(); }

    // The whole document in one call, and a list of changes in one call.
    std::optional<QJsonObject> ReadSnapshot() override;
    std::optional<QJsonObject> ApplyBatch(const QJsonObject& args) override;
    TQlElement ElementFor(const QString& document, int id, const QString& tag, const QString& type) override;
    std::optional<std::pair<QString, int>> ElementKey(const TQlElement& element) override;

private:
    // After a query: when nothing was found and the controller has no text of
    // its own yet, it takes the page access's.
    void CopyPageError(TQlDOM& sender, bool found);
    // A call the browser side serves; false/null when it failed.
    QJsonValue Browser(const QString& method, const QJsonObject& args = {});
    // After Enter went unanswered: the tab was closed or shows another page.
    bool PageMovedOn();

    IQlAgentChannel& m_channel;
    TQlMozillaDOM m_dom;
};

// Whether the engine may send the page to the address: web addresses only,
// never script, local files or the browser's own pages.
bool IsNavigableAddress(const std::u16string& url);

}  // namespace quillet::addon
