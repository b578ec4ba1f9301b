/*
 * Tests fill the On* function members, and each IQlPage override passes its arguments, minus the
 * TQlDOM, to the matching member through Call or Act. Call and Act first append the call's name to
 * Calls, so a call is logged whether or not it is set. An unset optional-returning call gives
 * std::nullopt, an unset bool call gives false, and unset SubmitForm and SendEnter give
 * TQlEnter::Refused. Provides answers true for a call in its table exactly when that call's
 * function is set. Elements are TScriptedElement objects that compare by their integer Id, and
 * MakeElement and ElementId convert between numbers and element handles.
 */
#pragma once

// A page double for engine tests: each call of the page contract is a function
// the test sets; an unset one is not provided. Every call that reaches the
// page is logged by name, in order, so a test can check what the engine asked.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addon/page_contract.h"

namespace quillet::addon::testing {

// An element of the scripted page, known by a number.
class TScriptedElement : public TQlElementRef {
public:
    explicit TScriptedElement(int id) : Id(id) {}
    // Two elements are the same only when both are scripted elements with equal Id; an element of
    // any other TQlElementRef subclass never matches, because the dynamic_cast yields null.
    bool Same(const TQlElementRef& other) const override {
        const auto* scripted = dynamic_cast<const TScriptedElement*>(&other);
        return scripted && scripted->Id == Id;
    }
    const int Id;
};

// Each call makes a new shared object, so two handles made from the same number are distinct
// objects that still compare Same.
inline TQlElement MakeElement(int id) {
    return std::make_shared<TScriptedElement>(id);
}
// The number of a scripted element; 0 for null.
inline int ElementId(const TQlElement& element) {
    // A handle to an element of another type also gives 0, since the cast yields null; an element
    // made with id 0 therefore cannot be told apart from a null handle.
    auto* scripted = dynamic_cast<TScriptedElement*>(element.get());
    return scripted ? scripted->Id : 0;
}

class TScriptedPage : public IQlPage {
public:
    // Fn<R, A...> is a std::function taking A... and returning R; an empty one is the unset state
    // that Provides, Call and Act test for.
    template <class R, class... A>
    using Fn = std::function<R(A...)>;

    // A set function may still return std::nullopt, and the page passes that on unchanged.
    Fn<std::optional<bool>, const TQlElement&> OnFocusElement;
    Fn<std::optional<std::u16string>> OnGetURL;
    Fn<std::optional<TQlWindowId>, bool> OnGetWindow;
    Fn<std::optional<bool>> OnIsBusy;
    Fn<std::optional<bool>, const std::u16string&> OnNavigate;
    Fn<std::optional<std::int32_t>, const TQlElement&, const std::u16string&> OnFireEvent;
    Fn<std::optional<bool>, bool> OnCanSendEnter;
    // Unlike most calls, this one and OnSendEnter return a TQlEnter directly, so their unset
    // answer is a value rather than an empty optional.
    Fn<TQlEnter, const TQlElement&> OnSubmitForm;
    Fn<std::optional<TQlElements>> OnGetFields;
    Fn<std::optional<TQlElements>, const std::u16string&, const std::u16string&> OnFindElements;
    Fn<std::optional<TQlElement>, const TQlElementInfo&, const std::u16string&, const std::u16string&>
        OnFindField;
    Fn<std::optional<std::uint8_t>, const TQlElement&> OnGetFieldKind;
    Fn<std::optional<std::u16string>, const TQlElement&> OnGetValue;
    // The bool calls go through Act, so unset they answer false, which is the same answer as a set
    // function that reports failure.
    Fn<bool, const TQlElement&, const std::u16string&> OnSetValue;
    Fn<bool, const TQlElement&, std::int32_t> OnSelectOption;
    Fn<std::optional<bool>, const TQlElement&, const std::u16string&> OnHasValue;
    Fn<std::optional<std::u16string>, const TQlElement&, const std::u16string&> OnGetAttribute;
    Fn<bool, const TQlElement&, const std::u16string&, const std::u16string&> OnSetAttribute;
    Fn<std::optional<std::u16string>, const TQlElement&> OnGetLabel;
    Fn<std::optional<TQlElement>, const TQlElement&, std::int32_t, std::uint8_t> OnFindAdjacentField;
    Fn<std::optional<TQlElements>, const TQlElementInfo&, std::uint8_t> OnFindFieldsIn;
    Fn<std::optional<TQlFormInfo>, const TQlElement&> OnGetFormInfo;
    Fn<std::optional<TQlElement>, const std::u16string&, const std::u16string&, bool> OnFindForm;
    Fn<std::optional<TQlElement>, const TQlElement&> OnGetForm;
    Fn<TQlEnter> OnSendEnter;  // unset: Refused
    Fn<std::optional<QRect>> OnGetWindowRect;
    // Outside the table of calls: unset, the page cannot tell (and nothing is logged).
    Fn<std::optional<TQlFieldPurpose>, const TQlElement&> OnFieldPurpose;

    // The names of the calls the engine made, in order (set or not).
    std::vector<std::string> Calls;

    // A call is provided when the test set its function.
    bool Provides(TQlCallback callback) const override {
        // FieldPurpose has no case here, so Provides never reports it; it is answered through
        // OnFieldPurpose alone.
        switch (callback) {
            case TQlCallback::FocusElement:
                return static_cast<bool>(OnFocusElement);
            case TQlCallback::GetURL:
                return static_cast<bool>(OnGetURL);
            case TQlCallback::GetWindow:
                return static_cast<bool>(OnGetWindow);
            case TQlCallback::IsBusy:
                return static_cast<bool>(OnIsBusy);
            case TQlCallback::Navigate:
                return static_cast<bool>(OnNavigate);
            case TQlCallback::FireEvent:
                return static_cast<bool>(OnFireEvent);
            case TQlCallback::CanSendEnter:
                return static_cast<bool>(OnCanSendEnter);
            case TQlCallback::SubmitForm:
                return static_cast<bool>(OnSubmitForm);
            case TQlCallback::GetFields:
                return static_cast<bool>(OnGetFields);
            case TQlCallback::FindElements:
                return static_cast<bool>(OnFindElements);
            case TQlCallback::FindField:
                return static_cast<bool>(OnFindField);
            case TQlCallback::GetFieldKind:
                return static_cast<bool>(OnGetFieldKind);
            case TQlCallback::GetValue:
                return static_cast<bool>(OnGetValue);
            case TQlCallback::SetValue:
                return static_cast<bool>(OnSetValue);
            case TQlCallback::SelectOption:
                return static_cast<bool>(OnSelectOption);
            case TQlCallback::HasValue:
                return static_cast<bool>(OnHasValue);
            case TQlCallback::GetAttribute:
                return static_cast<bool>(OnGetAttribute);
            case TQlCallback::SetAttribute:
                return static_cast<bool>(OnSetAttribute);
            case TQlCallback::GetLabel:
                return static_cast<bool>(OnGetLabel);
            case TQlCallback::FindAdjacentField:
                return static_cast<bool>(OnFindAdjacentField);
            case TQlCallback::FindFieldsIn:
                return static_cast<bool>(OnFindFieldsIn);
            case TQlCallback::GetFormInfo:
                return static_cast<bool>(OnGetFormInfo);
            case TQlCallback::FindForm:
                return static_cast<bool>(OnFindForm);
            case TQlCallback::GetForm:
                return static_cast<bool>(OnGetForm);
            case TQlCallback::SendEnter:
                return static_cast<bool>(OnSendEnter);
            case TQlCallback::GetWindowRect:
                return static_cast<bool>(OnGetWindowRect);
        }
        // Reached only for a value that none of the cases lists.
        return false;
    }

    std::optional<bool> FocusElement(TQlDOM&, const TQlElement& e) override {
        return Call("FocusElement", OnFocusElement, e);
    }
    std::optional<std::u16string> GetURL(TQlDOM&) override { return Call("GetURL", OnGetURL); }
    std::optional<TQlWindowId> GetWindow(TQlDOM&, bool content) override {
        return Call("GetWindow", OnGetWindow, content);
    }
    std::optional<bool> IsBusy(TQlDOM&) override { return Call("IsBusy", OnIsBusy); }
    std::optional<bool> Navigate(TQlDOM&, const std::u16string& url) override {
        return Call("Navigate", OnNavigate, url);
    }
    std::optional<std::int32_t> FireEvent(TQlDOM&, const TQlElement& e, const std::u16string& name) override {
        return Call("FireEvent", OnFireEvent, e, name);
    }
    std::optional<bool> CanSendEnter(TQlDOM&, bool allowed) override {
        return Call("CanSendEnter", OnCanSendEnter, allowed);
    }
    // The name is logged before the function is checked, so Calls shows the call even when the
    // answer is the default Refused.
    TQlEnter SubmitForm(TQlDOM&, const TQlElement& form) override {
        Calls.emplace_back("SubmitForm");
        return OnSubmitForm ? OnSubmitForm(form) : TQlEnter::Refused;
    }
    std::optional<TQlElements> GetFields(TQlDOM&) override { return Call("GetFields", OnGetFields); }
    std::optional<TQlElements> FindElements(TQlDOM&, const std::u16string& name,
                                            const std::u16string& radioValue) override {
        return Call("FindElements", OnFindElements, name, radioValue);
    }
    std::optional<TQlElement> FindField(TQlDOM&, const TQlElementInfo& info, const std::u16string& name,
                                        const std::u16string& radioValue) override {
        return Call("FindField", OnFindField, info, name, radioValue);
    }
    std::optional<std::uint8_t> GetFieldKind(TQlDOM&, const TQlElement& e) override {
        return Call("GetFieldKind", OnGetFieldKind, e);
    }
    std::optional<std::u16string> GetValue(TQlDOM&, const TQlElement& e) override {
        return Call("GetValue", OnGetValue, e);
    }
    bool SetValue(TQlDOM&, const TQlElement& e, const std::u16string& value) override {
        return Act("SetValue", OnSetValue, e, value);
    }
    bool SelectOption(TQlDOM&, const TQlElement& e, std::int32_t index) override {
        return Act("SelectOption", OnSelectOption, e, index);
    }
    std::optional<bool> HasValue(TQlDOM&, const TQlElement& e, const std::u16string& value) override {
        return Call("HasValue", OnHasValue, e, value);
    }
    std::optional<std::u16string> GetAttribute(TQlDOM&, const TQlElement& e,
                                               const std::u16string& name) override {
        return Call("GetAttribute", OnGetAttribute, e, name);
    }
    bool SetAttribute(TQlDOM&, const TQlElement& e, const std::u16string& name,
                      const std::u16string& value) override {
        return Act("SetAttribute", OnSetAttribute, e, name, value);
    }
    std::optional<std::u16string> GetLabel(TQlDOM&, const TQlElement& e) override {
        return Call("GetLabel", OnGetLabel, e);
    }
    std::optional<TQlElement> FindAdjacentField(TQlDOM&, const TQlElement& e, std::int32_t direction,
                                                std::uint8_t kind) override {
        return Call("FindAdjacentField", OnFindAdjacentField, e, direction, kind);
    }
    std::optional<TQlElements> FindFieldsIn(TQlDOM&, const TQlElementInfo& info, std::uint8_t kind) override {
        return Call("FindFieldsIn", OnFindFieldsIn, info, kind);
    }
    std::optional<TQlFormInfo> GetFormInfo(TQlDOM&, const TQlElement& form) override {
        return Call("GetFormInfo", OnGetFormInfo, form);
    }
    std::optional<TQlElement> FindForm(TQlDOM&, const std::u16string& attrName,
                                       const std::u16string& attrValue, bool prefix) override {
        return Call("FindForm", OnFindForm, attrName, attrValue, prefix);
    }
    std::optional<TQlElement> GetForm(TQlDOM&, const TQlElement& e) override {
        return Call("GetForm", OnGetForm, e);
    }
    TQlEnter SendEnter(TQlDOM&) override {
        Calls.emplace_back("SendEnter");
        return OnSendEnter ? OnSendEnter() : TQlEnter::Refused;
    }
    std::optional<QRect> GetWindowRect(TQlDOM&) override { return Call("GetWindowRect", OnGetWindowRect); }
    std::optional<TQlFieldPurpose> FieldPurpose(TQlDOM&, const TQlElement& e) override {
        // The test comes before Call, so this is the only call that leaves Calls untouched when
        // its function is unset.
        return OnFieldPurpose ? Call("FieldPurpose", OnFieldPurpose, e) : std::nullopt;
    }

private:
    template <class F, class... A>
    auto Call(const char* name, const F& fn, const A&... args) -> decltype(fn(args...)) {
        Calls.emplace_back(name);
        if (!fn)
            return std::nullopt;
        return fn(args...);
    }
    template <class F, class... A>
    bool Act(const char* name, const F& fn, const A&... args) {
        Calls.emplace_back(name);
        return fn ? fn(args...) : false;
    }
};

}  // namespace quillet::addon::testing
