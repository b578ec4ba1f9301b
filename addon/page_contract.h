#pragma once

#include <QRect>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::addon {

class TQlDOM;

// Field kinds, shared by page fields and a login's saved fields.
enum TQlFieldKind : std::uint8_t {
    fkNone = 0,      // none or other: hidden inputs, other input types, no page field
    fkText = 1,      // text input: text, textfield, email, tel, number, url, search, or no type
    fkPassword = 2,  // password input
    fkButton = 3,    // types button, submit, reset
    fkCheckBox = 4,
    fkImage = 5,
    fkSelect = 6,
    fkTextArea = 7,
    fkRadio = 8,
};
inline constexpr std::uint8_t kMaxFieldKind = fkRadio;

// An opaque page object. The engine only keeps and passes back handles; each
// page binding derives its own handle type.
class TQlElementRef {
public:
    virtual ~TQlElementRef() = default;
    // Whether both handles name the same page object (a binding may hand out
    // a new handle for it on every query).
    virtual bool Same(const TQlElementRef& other) const { return this == &other; }
};
using TQlElement = std::shared_ptr<TQlElementRef>;  // null: no element
using TQlElements = std::vector<TQlElement>;

// id, name, method and action of a form element.
struct TQlFormInfo {
    std::u16string ID;
    std::u16string Name;
    std::u16string Method;
    std::u16string Action;
    bool operator==(const TQlFormInfo&) const = default;
};

// A container element: its tag and optionally one attribute's value. An empty
// attribute name matches every element with the tag; all three empty match the
// whole page.
struct TQlElementInfo {
    std::u16string Tag;
    std::u16string AttrName;
    std::u16string AttrValue;
    bool operator==(const TQlElementInfo&) const = default;
};

// Where an operation's page calls go: a tab of the browser (none: the one the
// browser names) and one document in it (empty: whichever the tab shows).
struct TQlPageTarget {
    std::optional<int> Tab;
    std::string Document;
};

// The document a tab shows, as the page itself describes it.
struct TQlDocumentFacts {
    std::string Document;  // its token; empty for a page that tells its documents not apart
    std::u16string URL;
    bool Opaque = false;  // its origin is no site's (a sandboxed document)
};

// What a person would use a page field for, told from the page's signals
// (whether they can see it, its autocomplete tokens, the password fields of
// its form and their values, then names).
struct TQlFieldPurpose {
    // Hidden from people (not rendered, no size, off the page, aria-hidden,
    // inert, out of the tab order) while its form has a field of its kind
    // they can see: a trap only robots fill.
    bool Trap = false;
    // A password field for a new password (a sign-up's, or a change's).
    bool NewPassword = false;
    // Its form asks for a new password, and whether also for the current one.
    bool InNewPasswordForm = false;
    bool InChangeForm = false;
    // A person sees it: shown, with a size, on no place scrolling never
    // reaches, nothing covering it. Pages that cannot tell count as seen.
    bool Seen = true;
    // A text field the page masks itself and marks as the current password.
    bool Masked = false;
};

// A window of the browser: an X11 window id, 0 for none.
using TQlWindowId = std::uint64_t;

// What came of Enter pressed in the page, or of its form submitted.
enum class TQlEnter : std::uint8_t {
    Sent,         // the page took it
    Refused,      // the page surely was not sent: its form may be submitted instead of Enter
    Unconfirmed,  // no answer came: the page may have been sent, so nothing may send it again
    PageGone,     // the tab was closed or moved on to another page: nothing more to do there
};

// The calls of the page contract, for asking a binding which it provides.
enum class TQlCallback {
    FocusElement,
    GetURL,
    GetWindow,
    IsBusy,
    Navigate,
    FireEvent,
    CanSendEnter,
    SubmitForm,
    GetFields,
    FindElements,
    FindField,
    GetFieldKind,
    GetValue,
    SetValue,
    SelectOption,
    HasValue,
    GetAttribute,
    SetAttribute,
    GetLabel,
    FindAdjacentField,
    FindFieldsIn,
    GetFormInfo,
    FindForm,
    GetForm,
    SendEnter,
    GetWindowRect,
};
inline constexpr int kCallbackCount = static_cast<int>(TQlCallback::GetWindowRect) + 1;

// What a page binding must answer for the engine. A binding may leave any call
// out: Provides says which calls it serves, and the engine makes no other,
// giving its empty result instead (the engine's road can depend on it: a page
// that cannot focus a field gets its form submitted). A provided query may
// still answer std::nullopt, which counts as its empty result; a provided
// action answers whether it was done. The defaults answer nothing.
//
// Every call that takes an element or a form accepts null and then gives its
// empty result. Failures never raise through the contract: a binding answers
// its empty result and leaves a message in the controller's ErrorText.
class IQlPage {
public:
    virtual ~IQlPage() = default;

    virtual bool Provides(TQlCallback callback) const = 0;

    // Gives the element the input focus; true only when it is visible and took the focus.
    virtual std::optional<bool> FocusElement(TQlDOM& sender, const TQlElement& element);
    // The address of the page in the current tab.
    virtual std::optional<std::u16string> GetURL(TQlDOM& sender);
    // content false: the browser's top-level window; true: the window showing the page.
    virtual std::optional<TQlWindowId> GetWindow(TQlDOM& sender, bool content);
    // The page is still loading.
    virtual std::optional<bool> IsBusy(TQlDOM& sender);
    // Starts loading the address in the current tab; false when the request failed.
    virtual std::optional<bool> Navigate(TQlDOM& sender, const std::u16string& url);
    // Fires the named event ("focus", "blur") at the element as the page's own handlers see it.
    virtual std::optional<std::int32_t> FireEvent(TQlDOM& sender, const TQlElement& element,
                                                  const std::u16string& eventName);
    // Whether a synthesized Enter may be sent; arrives with the engine's preset.
    virtual std::optional<bool> CanSendEnter(TQlDOM& sender, bool allowed);
    // Submits the form element; answers as SendEnter does, so a form that may
    // have gone is never submitted again nor left unmentioned.
    virtual TQlEnter SubmitForm(TQlDOM& sender, const TQlElement& form);
    // Every input, select and text area of the page and its frames, in page order.
    virtual std::optional<TQlElements> GetFields(TQlDOM& sender);
    // Every field whose id or name equals name, ignoring case; a radio button
    // only when radioValue is empty or equals its value.
    virtual std::optional<TQlElements> FindElements(TQlDOM& sender, const std::u16string& name,
                                                    const std::u16string& radioValue);
    // The first field whose id (else name) equals name inside the container
    // info describes (the whole page when it names no attribute).
    virtual std::optional<TQlElement> FindField(TQlDOM& sender, const TQlElementInfo& info,
                                                const std::u16string& name, const std::u16string& radioValue);
    virtual std::optional<std::uint8_t> GetFieldKind(TQlDOM& sender, const TQlElement& element);
    virtual std::optional<std::u16string> GetValue(TQlDOM& sender, const TQlElement& element);
    virtual bool SetValue(TQlDOM& sender, const TQlElement& element, const std::u16string& value);
    // Selects the option at index of a select element, the others deselected.
    virtual bool SelectOption(TQlDOM& sender, const TQlElement& element, std::int32_t index);
    // A select offers an option with that value (or text, without a value), or a radio button has it.
    virtual std::optional<bool> HasValue(TQlDOM& sender, const TQlElement& element,
                                         const std::u16string& value);
    virtual std::optional<std::u16string> GetAttribute(TQlDOM& sender, const TQlElement& element,
                                                       const std::u16string& name);
    // An empty value clears the attribute.
    virtual bool SetAttribute(TQlDOM& sender, const TQlElement& element, const std::u16string& name,
                              const std::u16string& value);
    // The text that labels the field in the page's markup.
    virtual std::optional<std::u16string> GetLabel(TQlDOM& sender, const TQlElement& element);
    // The nearest field of the kind strictly before (direction 0) or after (1)
    // the element, in the order of GetFields.
    virtual std::optional<TQlElement> FindAdjacentField(TQlDOM& sender, const TQlElement& element,
                                                        std::int32_t direction, std::uint8_t kind);
    // The fields of the kind (0: any) inside an element matching info.
    virtual std::optional<TQlElements> FindFieldsIn(TQlDOM& sender, const TQlElementInfo& info,
                                                    std::uint8_t kind);
    virtual std::optional<TQlFormInfo> GetFormInfo(TQlDOM& sender, const TQlElement& form);
    // The first form whose attribute equals the value, or with prefix starts with it ignoring case.
    virtual std::optional<TQlElement> FindForm(TQlDOM& sender, const std::u16string& attrName,
                                               const std::u16string& attrValue, bool prefix);
    // The form element the field belongs to.
    virtual std::optional<TQlElement> GetForm(TQlDOM& sender, const TQlElement& element);

    // Presses and releases Enter in the page (never a system-wide key).
    // Refused only when the page surely was not sent; a binding that cannot
    // tell says Unconfirmed (or PageGone), so the page is never sent twice.
    virtual TQlEnter SendEnter(TQlDOM& sender);
    // The rectangle of the window showing the page, in screen pixels.
    virtual std::optional<QRect> GetWindowRect(TQlDOM& sender);

    // Binding (TQlPageBinding uses these). The target set last; the calls
    // reach only its tab and, when it names one, its document: a call that
    // would reach another document fails and leaves the target lost. A page
    // without tabs or documents keeps the defaults.
    virtual TQlPageTarget Target() const { return {}; }
    virtual void SetTarget(const TQlPageTarget&) {}
    // The tab the calls reach now.
    virtual std::optional<int> CurrentTab() const { return std::nullopt; }
    // The document the target's tab shows now; nullopt when none answers.
    virtual std::optional<TQlDocumentFacts> CurrentDocument(TQlDOM&) { return TQlDocumentFacts{}; }
    // A call meant for the target's document found it gone or replaced.
    virtual bool TargetLost() const { return false; }
    // What a person would use the field for, as the page's own signals tell
    // it; nullopt when the page cannot tell.
    virtual std::optional<TQlFieldPurpose> FieldPurpose(TQlDOM&, const TQlElement&) { return std::nullopt; }
};

}  // namespace quillet::addon
