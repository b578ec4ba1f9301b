/*
 * Declares a page that hands every IQlPage call to the page named by Inner(), and a switch built
 * on it that lets a controller's calls reach either its own page binding or a layer put over it.
 * Subclasses of TQlForwardingPage override Inner() to choose the target and override only the
 * calls they answer themselves. TQlPageSwitch holds a fixed base page and a current pointer, which
 * starts at the base and is moved by Use().
 */
#pragma once

#include "addon/page_contract.h"

namespace quillet::addon {

// A page that passes every call on to another: the base of a layer that
// answers some calls itself (a snapshot of the page) and leaves the rest to
// the page below.
class TQlForwardingPage : public IQlPage {
public:
    // Forwarded too, so a layer claims the same callbacks as the page it covers.
    bool Provides(TQlCallback callback) const override { return Inner().Provides(callback); }

    std::optional<bool> FocusElement(TQlDOM& sender, const TQlElement& element) override;
    std::optional<std::u16string> GetURL(TQlDOM& sender) override;
    std::optional<TQlWindowId> GetWindow(TQlDOM& sender, bool content) override;
    std::optional<bool> IsBusy(TQlDOM& sender) override;
    std::optional<bool> Navigate(TQlDOM& sender, const std::u16string& url) override;
    std::optional<std::int32_t> FireEvent(TQlDOM& sender, const TQlElement& element,
                                          const std::u16string& eventName) override;
    std::optional<bool> CanSendEnter(TQlDOM& sender, bool allowed) override;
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

    // The target, tab and document facts live in the inner page and the forwarder keeps no copy,
    // so setting a target through it sets it on the inner page.
    TQlPageTarget Target() const override { return Inner().Target(); }
    void SetTarget(const TQlPageTarget& target) override { Inner().SetTarget(target); }
    std::optional<int> CurrentTab() const override { return Inner().CurrentTab(); }
    std::optional<TQlDocumentFacts> CurrentDocument(TQlDOM& sender) override {
        return Inner().CurrentDocument(sender);
    }
    bool TargetLost() const override { return Inner().TargetLost(); }
    std::optional<TQlFieldPurpose> FieldPurpose(TQlDOM& sender, const TQlElement& element) override {
        return Inner().FieldPurpose(sender, element);
    }

protected:
    // Must return a live page on every call, since the forwarding methods dereference it with no
    // check. It is const yet gives a mutable page, which lets const queries such as Target()
    // forward.
    virtual IQlPage& Inner() const = 0;
};

// The page a controller talks to: its own page binding, or a layer put over
// it for the length of one operation (see TQlPageSnapshotLayer).
class TQlPageSwitch : public TQlForwardingPage {
public:
    // Starts with calls going to the base, so a fresh switch behaves just like its base page.
    explicit TQlPageSwitch(IQlPage& base) : m_base(base), m_current(&base) {}

    IQlPage& Base() const { return m_base; }
    // Whatever Use() set last, or else the base; TQlPageSnapshotLayer compares it with Base() to
    // learn whether a layer is already in place.
    IQlPage& Current() const { return *m_current; }
    // Calls go to the layer from now on; nullptr: to the base again.
    void Use(IQlPage* layer) { m_current = layer ? layer : &m_base; }

protected:
    // Forwards through m_current, so every call follows the layer chosen by the latest Use().
    IQlPage& Inner() const override { return *m_current; }

private:
    // Held by reference, so the base page must outlive the switch.
    IQlPage& m_base;
    // Never null, since Use() replaces nullptr with the base; the layer it points to is not owned
    // here.
    IQlPage* m_current;
};

}  // namespace quillet::addon
