/*
 * Stands in for a live page in tests by installing handlers on the scripted page that answer from
 * two vectors, fields and forms. Fields are addressed by element number, which is their index plus
 * one, and forms by kFormBase plus their index, so one ElementId decides which table a lookup
 * reads. A test builds the page with AddForm and Add, optionally sets Purpose and controller, runs
 * the engine, then reads back Value, log or Writes. Every search walks fields in page order
 * through Collect, which skips denied fields and reports the denial through controller. Writes,
 * events, focus, Enter and submits append to log, so tests can check the order of actions.
 */
#pragma once

// A small page of forms and fields over the scripted page double, enough for
// the fill and the capture: fields in page order with their live values,
// forms with their attributes, fields of a denied (cross-origin) frame, and a
// log of what the engine did to the page.

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "addon/ql_dom.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "tests/addon/scripted_page.h"
#include "tests/support/fake_auto_lock.h"

namespace quillet::addon::testing {

// One field as a test declares it; only type, id, name and value are required, so a bare field
// sits outside any form and is reachable, with no onfocus handler, radio value or autocomplete
// hint.
struct TPageField {
    TPageField(std::u16string type, std::u16string id, std::u16string name, std::u16string value,
               int form = -1, bool denied = false, std::u16string onfocus = {},
               std::u16string radioValue = {}, std::u16string autocomplete = {})
        : type(std::move(type)),
          id(std::move(id)),
          name(std::move(name)),
          value(std::move(value)),
          form(form),
          denied(denied),
          onfocus(std::move(onfocus)),
          radioValue(std::move(radioValue)),
          autocomplete(std::move(autocomplete)) {}

    std::u16string type;  // "text", "password", "hidden", "select", "textarea", "radio", "" ...
    std::u16string id;
    std::u16string name;
    std::u16string value;
    int form = -1;        // index into the page's forms; -1 outside any form
    bool denied = false;  // in a frame of another origin
    std::u16string onfocus;
    std::u16string radioValue;  // a radio button's own value
    std::u16string autocomplete;
};

struct TPageForm {
    std::u16string id;
    std::u16string name;
    std::u16string method;
    std::u16string action;
};

class TFormPage : public TScriptedPage {
public:
    // Form numbers start here so that field numbers 1, 2, ... and form numbers 100, 101, ... come
    // from one ElementId; form index 0 is element 100.
    static constexpr int kFormBase = 100;
    inline static const std::u16string kDenied = u"Access to a frame of another site was denied.";

    std::u16string url = u"https://www.example.com/login";
    std::vector<TPageForm> forms;
    std::vector<TPageField> fields;
    // Concretely, events are logged as "<event> N" with " onfocus" appended when the field has a
    // handler, focusing as "focus-element N", and submits as "submit N" with a form's element
    // number.
    std::vector<std::string> log;  // "focus id", "set id=value", "blur id", "enter", "submit form"
    // What the page says a field is for, by element number; until one is
    // told, the page cannot tell (as a page without an agent).
    std::map<int, TQlFieldPurpose> purposes;
    void Purpose(int element, TQlFieldPurpose purpose) {
        purposes[element] = purpose;
        // The handler is installed on the first call only, so a page never told any purpose keeps
        // the scripted page's own OnFieldPurpose; afterwards an element with no entry, a form
        // included, gets a default TQlFieldPurpose.
        OnFieldPurpose = [this](const TQlElement& e) -> std::optional<TQlFieldPurpose> {
            const auto found = purposes.find(ElementId(e));
            return found == purposes.end() ? TQlFieldPurpose{} : found->second;
        };
    }

    TFormPage() {
        OnGetURL = [this]() -> std::optional<std::u16string> { return url; };
        OnGetFields = [this]() -> std::optional<TQlElements> {
            return Collect([](const TPageField&) { return true; });
        };
        OnFindElements = [this](const std::u16string& name,
                                const std::u16string& radio) -> std::optional<TQlElements> {
            return Collect([&](const TPageField& f) {
                return (Same(f.id, name) || Same(f.name, name)) && RadioMatches(f, radio);
            });
        };
        OnFindField = [this](const TQlElementInfo& info, const std::u16string& name,
                             const std::u16string& radio) -> std::optional<TQlElement> {
            // An empty attribute name means no container was named, so the search covers the whole
            // page, fields outside forms included, and InContainer is not consulted.
            const bool wholePage = info.AttrName.empty();
            // Matching by id is tried over the whole page before matching by name: with field 1
            // named "user" and field 2 with id "user", field 2 is returned.
            for (bool byId : {true, false}) {
                const TQlElements found = Collect([&](const TPageField& f) {
                    return (wholePage || InContainer(f, info)) && Same(byId ? f.id : f.name, name) &&
                           RadioMatches(f, radio);
                });
                if (!found.empty())
                    return found[0];
            }
            return TQlElement();
        };
        OnFindFieldsIn = [this](const TQlElementInfo& info, std::uint8_t kind) -> std::optional<TQlElements> {
            return Collect([&](const TPageField& f) {
                // Kind 0 stands for any kind; otherwise the field's KindOf must equal the asked
                // kind.
                return InContainer(f, info) && (kind == 0 || KindOf(f) == kind);
            });
        };
        // Unknown numbers, forms and denied fields all read as kind 0.
        OnGetFieldKind = [this](const TQlElement& e) -> std::optional<std::uint8_t> {
            const TPageField* f = Field(e);
            return f ? KindOf(*f) : std::uint8_t{0};
        };
        OnGetValue = [this](const TQlElement& e) -> std::optional<std::u16string> {
            const TPageField* f = Field(e);
            return f ? f->value : std::u16string();
        };
        OnSetValue = [this](const TQlElement& e, const std::u16string& value) {
            TPageField* f = Field(e);
            // Numbers that are not reachable fields are refused without logging; a write is logged
            // as "set N=value" with the value in UTF-8, the form Writes later extracts.
            if (!f)
                return false;
            f->value = value;
            log.push_back("set " + std::to_string(ElementId(e)) + "=" + platform::Utf16ToUtf8(value));
            return true;
        };
        OnGetAttribute = [this](const TQlElement& e,
                                const std::u16string& name) -> std::optional<std::u16string> {
            // Form numbers are checked first; a form answers id, name, action and method, and any
            // other attribute reads as empty.
            if (const TPageForm* form = Form(e))
                return name == u"id"       ? form->id
                       : name == u"name"   ? form->name
                       : name == u"action" ? form->action
                       : name == u"method" ? form->method
                                           : u"";
            const TPageField* f = Field(e);
            if (!f)
                return u"";
            // A field answers only id, name, onfocus and autocomplete; type and value are not
            // attributes here, and unknown or denied elements read as empty.
            return name == u"id"             ? f->id
                   : name == u"name"         ? f->name
                   : name == u"onfocus"      ? f->onfocus
                   : name == u"autocomplete" ? f->autocomplete
                                             : u"";
        };
        OnSetAttribute = [this](const TQlElement& e, const std::u16string& name,
                                const std::u16string& value) {
            TPageField* f = Field(e);
            // Only a reachable field's onfocus can be changed; any other attribute or element
            // reports failure.
            if (!f || name != u"onfocus")
                return false;
            f->onfocus = value;
            return true;
        };
        OnFireEvent = [this](const TQlElement& e, const std::u16string& name) -> std::optional<std::int32_t> {
            // Every event is logged as "name N", even for an element that is not a reachable
            // field, and the result is 0 in every case.
            const TPageField* f = Field(e);
            // What the page's own onfocus handler would see during the event.
            log.push_back(platform::Utf16ToUtf8(name) + " " + std::to_string(ElementId(e)) +
                          (f && !f->onfocus.empty() ? " onfocus" : ""));
            return 0;
        };
        OnFindAdjacentField = [this](const TQlElement& e, std::int32_t direction,
                                     std::uint8_t kind) -> std::optional<TQlElement> {
            // Only field numbers have a position in page order; a form or unknown number finds
            // nothing.
            const int at = ElementId(e) - 1;
            if (at < 0 || at >= static_cast<int>(fields.size()))
                return TQlElement();
            // Direction 0 walks backward, any other value forward; with fields text (1) and
            // password (2), going backward from element 2 for fkText returns element 1.
            const int step = direction == 0 ? -1 : 1;
            // Denied fields are skipped without setting ErrorText, and the kind must match
            // exactly, with no 0 wildcard.
            for (int i = at + step; i >= 0 && i < static_cast<int>(fields.size()); i += step)
                if (!fields[std::size_t(i)].denied && KindOf(fields[std::size_t(i)]) == kind)
                    return MakeElement(i + 1);
            return TQlElement();
        };
        OnGetForm = [this](const TQlElement& e) -> std::optional<TQlElement> {
            const TPageField* f = Field(e);
            // A field outside any form, a denied field and a non-field all yield an empty element.
            return f && f->form >= 0 ? MakeElement(kFormBase + f->form) : TQlElement();
        };
        OnGetFormInfo = [this](const TQlElement& e) -> std::optional<TQlFormInfo> {
            const TPageForm* form = Form(e);
            return form ? TQlFormInfo{form->id, form->name, form->method, form->action} : TQlFormInfo();
        };
        OnFindForm = [this](const std::u16string& attr, const std::u16string& value,
                            bool prefix) -> std::optional<TQlElement> {
            for (std::size_t i = 0; i < forms.size(); ++i) {
                const std::u16string have = FormAttr(forms[i], attr);
                // The first form in order whose attribute matches wins; a prefix match folds case
                // and Unicode, an exact match compares the raw strings, and since FormAttr reads
                // method as empty, an exact search on "method" matches only an empty value.
                const bool match =
                    prefix ? platform::StartsWithTextUnicodeFolded(platform::ToQStringReadingBom(have),
                                                                   platform::ToQStringReadingBom(value))
                           : have == value;
                if (match)
                    return MakeElement(kFormBase + int(i));
            }
            return TQlElement();
        };
        OnFocusElement = [this](const TQlElement& e) -> std::optional<bool> {
            // The attempt is logged for any number, but success is reported only for a reachable
            // field, so focusing a form reads as false.
            log.push_back("focus-element " + std::to_string(ElementId(e)));
            return Field(e) != nullptr;
        };
        OnSendEnter = [this]() {
            log.push_back("enter");
            return TQlEnter::Sent;
        };
        OnSubmitForm = [this](const TQlElement& form) {
            // The logged number is the form's element number, kFormBase plus its index.
            log.push_back("submit " + std::to_string(ElementId(form)));
            return TQlEnter::Sent;
        };
    }

    // Adds a form; its index.
    int AddForm(TPageForm form) {
        forms.push_back(std::move(form));
        // A zero-based index, what a TPageField takes as its form.
        return int(forms.size()) - 1;
    }
    // Adds a field; its element number.
    int Add(TPageField field) {
        fields.push_back(std::move(field));
        // One-based: the new field's number equals the new size, matching MakeElement(i + 1) in
        // the handlers.
        return int(fields.size());
    }
    // Reads by element number through at, so a number outside 1..size throws std::out_of_range; a
    // denied field's value is still readable here.
    const std::u16string& Value(int element) const { return fields.at(std::size_t(element - 1)).value; }

    // The values written ("set" entries), without the events around them.
    std::vector<std::string> Writes() const {
        std::vector<std::string> writes;
        for (const auto& entry : log)
            if (entry.rfind("set ", 0) == 0)
                writes.push_back(entry.substr(4));
        return writes;
    }

    static std::uint8_t KindOf(const TPageField& f) {
        // The type is compared case-insensitively; an empty type counts as text, and types not
        // listed, such as hidden, yield fkNone.
        const QString t = QString::fromStdU16String(f.type).toLower();
        if (t.isEmpty() || t == u"text" || t == u"textfield" || t == u"email")
            return fkText;
        if (t == u"password")
            return fkPassword;
        if (t == u"button" || t == u"submit" || t == u"reset")
            return fkButton;
        if (t == u"checkbox")
            return fkCheckBox;
        if (t == u"image")
            return fkImage;
        if (t == u"select")
            return fkSelect;
        if (t == u"textarea")
            return fkTextArea;
        if (t == u"radio")
            return fkRadio;
        return fkNone;
    }

private:
    static bool Same(const std::u16string& a, const std::u16string& b) {
        // An empty field attribute never matches, so a field without an id or name is not found
        // even by an empty query; the comparison folds case and Unicode.
        return !a.empty() && platform::SameTextUnicodeFoldedReadingBom(a, b);
    }
    static bool RadioMatches(const TPageField& f, const std::u16string& radio) {
        // Non-radio fields pass in every case; a radio passes when no radio value is asked or when
        // its own value equals it exactly.
        return KindOf(f) != fkRadio || radio.empty() || f.radioValue == radio;
    }
    static std::u16string FormAttr(const TPageForm& form, const std::u16string& attr) {
        return attr == u"id" ? form.id : attr == u"name" ? form.name : attr == u"action" ? form.action : u"";
    }
    bool InContainer(const TPageField& f, const TQlElementInfo& info) const {
        // No tag and no attribute means the whole page; otherwise the field must belong to a form,
        // any form when no attribute is named, else one whose id, name or action equals the wanted
        // value exactly.
        if (info.Tag.empty() && info.AttrName.empty())
            return true;
        if (f.form < 0)
            return false;
        return info.AttrName.empty() || FormAttr(forms[std::size_t(f.form)], info.AttrName) == info.AttrValue;
    }
    // The fields that pass, in page order; a denied frame on the way leaves its message.
    template <class P>
    TQlElements Collect(P pass) {
        TQlElements found;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].denied) {
                // Each denied field met during a scan overwrites ErrorText, which nothing here
                // clears; without a controller the denied field is just skipped.
                if (controller)
                    controller->ErrorText = kDenied;
                continue;
            }
            if (pass(fields[i]))
                found.push_back(MakeElement(int(i) + 1));
        }
        return found;
    }
    TPageField* Field(const TQlElement& e) {
        const int id = ElementId(e);
        // Denied fields count as absent, so reads and writes on them behave as on an unknown
        // element.
        return id >= 1 && id <= int(fields.size()) && !fields[std::size_t(id - 1)].denied
                   ? &fields[std::size_t(id - 1)]
                   : nullptr;
    }
    const TPageForm* Form(const TQlElement& e) const {
        const int i = ElementId(e) - kFormBase;
        // Numbers below kFormBase, field numbers among them, give a negative index and are
        // rejected.
        return i >= 0 && i < int(forms.size()) ? &forms[std::size_t(i)] : nullptr;
    }

public:
    // The controller whose ErrorText a denied frame writes.
    TQlDOM* controller = nullptr;
};

}  // namespace quillet::addon::testing
