/*
 * Implements each page call of TQlForwardingPage by passing the same arguments to the page that
 * Inner() returns and handing back that page's answer unchanged, empty optionals and refusals
 * included. None of these methods reads or keeps state of its own. What they answer therefore
 * depends only on the inner page, and a subclass that overrides Inner() decides where each call
 * lands.
 */
#include "addon/page_forwarding.h"

namespace quillet::addon {

std::optional<bool> TQlForwardingPage::FocusElement(TQlDOM& sender, const TQlElement& element) {
    // Inner() is called anew on every call rather than held, so when a TQlPageSwitch changes its
    // current layer, the very next call already goes to the new one.
    return Inner().FocusElement(sender, element);
}

std::optional<std::u16string> TQlForwardingPage::GetURL(TQlDOM& sender) {
    // Subclasses that cannot answer from their own data call this base version; this is how
    // TQlPageSnapshot falls back to the live page for the URL.
    return Inner().GetURL(sender);
}

std::optional<TQlWindowId> TQlForwardingPage::GetWindow(TQlDOM& sender, bool content) {
    return Inner().GetWindow(sender, content);
}

std::optional<bool> TQlForwardingPage::IsBusy(TQlDOM& sender) {
    return Inner().IsBusy(sender);
}

std::optional<bool> TQlForwardingPage::Navigate(TQlDOM& sender, const std::u16string& url) {
    // A layer that queues changes, such as TQlPageSnapshot, sends them before it calls this base
    // version, so the page is filled before it is left.
    return Inner().Navigate(sender, url);
}

std::optional<std::int32_t> TQlForwardingPage::FireEvent(TQlDOM& sender, const TQlElement& element,
                                                         const std::u16string& eventName) {
    return Inner().FireEvent(sender, element, eventName);
}

std::optional<bool> TQlForwardingPage::CanSendEnter(TQlDOM& sender, bool allowed) {
    return Inner().CanSendEnter(sender, allowed);
}

TQlEnter TQlForwardingPage::SubmitForm(TQlDOM& sender, const TQlElement& form) {
    // The TQlEnter result, TQlEnter::Refused included, comes straight from the inner page; nothing
    // here turns a failure into another value.
    return Inner().SubmitForm(sender, form);
}

std::optional<TQlElements> TQlForwardingPage::GetFields(TQlDOM& sender) {
    return Inner().GetFields(sender);
}

std::optional<TQlElements> TQlForwardingPage::FindElements(TQlDOM& sender, const std::u16string& name,
                                                           const std::u16string& radioValue) {
    return Inner().FindElements(sender, name, radioValue);
}

std::optional<TQlElement> TQlForwardingPage::FindField(TQlDOM& sender, const TQlElementInfo& info,
                                                       const std::u16string& name,
                                                       const std::u16string& radioValue) {
    return Inner().FindField(sender, info, name, radioValue);
}

std::optional<std::uint8_t> TQlForwardingPage::GetFieldKind(TQlDOM& sender, const TQlElement& element) {
    // The kind is the inner page's own classification; a snapshot layer classifies with
    // ClassifyField from its copy and only comes here for elements it does not know.
    return Inner().GetFieldKind(sender, element);
}

std::optional<std::u16string> TQlForwardingPage::GetValue(TQlDOM& sender, const TQlElement& element) {
    return Inner().GetValue(sender, element);
}

bool TQlForwardingPage::SetValue(TQlDOM& sender, const TQlElement& element, const std::u16string& value) {
    // The bool is the inner page's as it stands; a false here is the inner page's refusal, not a
    // check made by this class.
    return Inner().SetValue(sender, element, value);
}

bool TQlForwardingPage::SelectOption(TQlDOM& sender, const TQlElement& element, std::int32_t index) {
    return Inner().SelectOption(sender, element, index);
}

std::optional<bool> TQlForwardingPage::HasValue(TQlDOM& sender, const TQlElement& element,
                                                const std::u16string& value) {
    return Inner().HasValue(sender, element, value);
}

std::optional<std::u16string> TQlForwardingPage::GetAttribute(TQlDOM& sender, const TQlElement& element,
                                                              const std::u16string& name) {
    return Inner().GetAttribute(sender, element, name);
}

bool TQlForwardingPage::SetAttribute(TQlDOM& sender, const TQlElement& element, const std::u16string& name,
                                     const std::u16string& value) {
    return Inner().SetAttribute(sender, element, name, value);
}

std::optional<std::u16string> TQlForwardingPage::GetLabel(TQlDOM& sender, const TQlElement& element) {
    return Inner().GetLabel(sender, element);
}

std::optional<TQlElement> TQlForwardingPage::FindAdjacentField(TQlDOM& sender, const TQlElement& element,
                                                               std::int32_t direction, std::uint8_t kind) {
    return Inner().FindAdjacentField(sender, element, direction, kind);
}

std::optional<TQlElements> TQlForwardingPage::FindFieldsIn(TQlDOM& sender, const TQlElementInfo& info,
                                                           std::uint8_t kind) {
    return Inner().FindFieldsIn(sender, info, kind);
}

std::optional<TQlFormInfo> TQlForwardingPage::GetFormInfo(TQlDOM& sender, const TQlElement& form) {
    // The form element is passed on as it is, even when empty; any handling of an empty form is up
    // to the inner page.
    return Inner().GetFormInfo(sender, form);
}

std::optional<TQlElement> TQlForwardingPage::FindForm(TQlDOM& sender, const std::u16string& attrName,
                                                      const std::u16string& attrValue, bool prefix) {
    return Inner().FindForm(sender, attrName, attrValue, prefix);
}

std::optional<TQlElement> TQlForwardingPage::GetForm(TQlDOM& sender, const TQlElement& element) {
    return Inner().GetForm(sender, element);
}

TQlEnter TQlForwardingPage::SendEnter(TQlDOM& sender) {
    return Inner().SendEnter(sender);
}

std::optional<QRect> TQlForwardingPage::GetWindowRect(TQlDOM& sender) {
    return Inner().GetWindowRect(sender);
}

}  // namespace quillet::addon
