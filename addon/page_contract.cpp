/*
 * Gives every IQlPage call its default body, each answering the call's empty result: queries give
 * std::nullopt, actions give false, and SubmitForm and SendEnter give Refused. A binding overrides
 * only the calls it provides and reports them through Provides; the header says the engine makes
 * no call Provides does not list. These bodies therefore answer for any call a binding leaves out.
 */
#include "addon/page_contract.h"

namespace quillet::addon {

// A page binding overrides what it provides; everything else answers "not provided".

std::optional<bool> IQlPage::FocusElement(TQlDOM&, const TQlElement&) {
    // A provided query that answers std::nullopt counts as its empty result, so this default reads
    // as nothing found, not as a failure.
    return std::nullopt;
}
std::optional<std::u16string> IQlPage::GetURL(TQlDOM&) {
    return std::nullopt;
}
std::optional<TQlWindowId> IQlPage::GetWindow(TQlDOM&, bool) {
    return std::nullopt;
}
std::optional<bool> IQlPage::IsBusy(TQlDOM&) {
    return std::nullopt;
}
std::optional<bool> IQlPage::Navigate(TQlDOM&, const std::u16string&) {
    return std::nullopt;
}
std::optional<std::int32_t> IQlPage::FireEvent(TQlDOM&, const TQlElement&, const std::u16string&) {
    return std::nullopt;
}
std::optional<bool> IQlPage::CanSendEnter(TQlDOM&, bool) {
    return std::nullopt;
}
// Refused rather than Unconfirmed is sound here because nothing was submitted, so the page surely
// was not sent and no request can go twice.
TQlEnter IQlPage::SubmitForm(TQlDOM&, const TQlElement&) {
    return TQlEnter::Refused;
}
std::optional<TQlElements> IQlPage::GetFields(TQlDOM&) {
    return std::nullopt;
}
std::optional<TQlElements> IQlPage::FindElements(TQlDOM&, const std::u16string&, const std::u16string&) {
    return std::nullopt;
}
std::optional<TQlElement> IQlPage::FindField(TQlDOM&, const TQlElementInfo&, const std::u16string&,
                                             const std::u16string&) {
    return std::nullopt;
}
std::optional<std::uint8_t> IQlPage::GetFieldKind(TQlDOM&, const TQlElement&) {
    return std::nullopt;
}
std::optional<std::u16string> IQlPage::GetValue(TQlDOM&, const TQlElement&) {
    return std::nullopt;
}
// For an action, false means it was not done, the action counterpart of a query's std::nullopt.
bool IQlPage::SetValue(TQlDOM&, const TQlElement&, const std::u16string&) {
    return false;
}
bool IQlPage::SelectOption(TQlDOM&, const TQlElement&, std::int32_t) {
    return false;
}
std::optional<bool> IQlPage::HasValue(TQlDOM&, const TQlElement&, const std::u16string&) {
    return std::nullopt;
}
std::optional<std::u16string> IQlPage::GetAttribute(TQlDOM&, const TQlElement&, const std::u16string&) {
    return std::nullopt;
}
bool IQlPage::SetAttribute(TQlDOM&, const TQlElement&, const std::u16string&, const std::u16string&) {
    return false;
}
std::optional<std::u16string> IQlPage::GetLabel(TQlDOM&, const TQlElement&) {
    return std::nullopt;
}
std::optional<TQlElement> IQlPage::FindAdjacentField(TQlDOM&, const TQlElement&, std::int32_t, std::uint8_t) {
    return std::nullopt;
}
std::optional<TQlElements> IQlPage::FindFieldsIn(TQlDOM&, const TQlElementInfo&, std::uint8_t) {
    return std::nullopt;
}
std::optional<TQlFormInfo> IQlPage::GetFormInfo(TQlDOM&, const TQlElement&) {
    return std::nullopt;
}
std::optional<TQlElement> IQlPage::FindForm(TQlDOM&, const std::u16string&, const std::u16string&, bool) {
    return std::nullopt;
}
std::optional<TQlElement> IQlPage::GetForm(TQlDOM&, const TQlElement&) {
    return std::nullopt;
}
// No key is pressed, so Refused holds, and by TQlEnter's rule the form may then be submitted
// instead of Enter.
TQlEnter IQlPage::SendEnter(TQlDOM&) {
    return TQlEnter::Refused;
}
std::optional<QRect> IQlPage::GetWindowRect(TQlDOM&) {
    return std::nullopt;
}

}  // namespace quillet::addon
