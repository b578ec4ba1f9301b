#include "addon/fill.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "addon/addon_domain.h"
#include "addon/addon_items.h"
#include "addon/capture.h"
#include "addon/fill_target.h"
#include "addon/page_snapshot.h"
#include "addon/ql_dom.h"
#include "platform/crypt2.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/net/domain.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet::addon {

namespace {

std::u16string Format(const char16_t* pattern, const std::u16string& arg) {
    return QString::fromUtf16(pattern).arg(platform::ToQString(arg)).toStdU16String();
}

// A saved field, copied out of the login so the login's list can be reloaded.
// The copied value (the password among them) is wiped when the fill ends.
struct TSavedField {
    std::u16string Name;
    platform::crypt2::SecretU16 Value;
    std::uint8_t Kind = 0;
};

struct TSavedFields {
    std::vector<TSavedField> Items;
};

// Writes a value into a page field the way typing would look to the page's
// handlers: focus, the value, blur. The field's own onfocus handler stays out
// of the blur, so it cannot undo what was just written.
class TFieldWriter {
public:
    // before runs ahead of every value written and may stop the fill;
    // takes(element, kind) says whether a value of that kind may go there.
    TFieldWriter(TQlDOM& controller, std::function<void()> before,
                 std::function<bool(const TQlElement&, std::uint8_t)> takes)
        : m_c(controller), m_before(std::move(before)), m_takes(std::move(takes)) {}

    void Set(const TQlElement& element, const std::u16string& value, std::uint8_t kind = fkText) {
        if (!m_takes(element, kind))
            return;
        m_before();
        m_c.FireEvent(element, u"focus");
        try {
            m_c.SetValue(element, value);
        } catch (...) {
            Blur(element);
            throw;
        }
        Blur(element);
    }

private:
    void Blur(const TQlElement& element) {
        const std::u16string onFocus = m_c.GetAttribute(element, u"onfocus");
        m_c.SetAttribute(element, u"onfocus", u"");
        m_c.FireEvent(element, u"blur");
        m_c.SetAttribute(element, u"onfocus", onFocus);
    }

    TQlDOM& m_c;
    std::function<void()> m_before;
    std::function<bool(const TQlElement&, std::uint8_t)> m_takes;
};

std::u16string IdElseName(TQlDOM& c, const TQlElement& element);

// Whether the page field takes a one-time code: those are the person's to type.
bool TakesOneTimeCode(TQlDOM& c, const TQlElement& element) {
    return IsOneTimeCodeField(IdElseName(c, element),
                              FieldMarkOf(c.GetAttribute(element, u"autocomplete"))) ||
           IsOneTimeCodeField(c.GetAttribute(element, u"name"));
}

// The page's fields and forms, read once, as the fill's steps decide on them.
struct TPageFacts {
    TQlFillPage Page;
    TQlElements Fields;  // the page's handle of each of Page.Fields
};

TPageFacts ReadPageFacts(TQlDOM& c) {
    TPageFacts facts;
    facts.Page.Url = c.GetURL();
    TQlElements forms;
    for (const TQlElement& e : c.GetFields()) {
        TQlFillField field;
        field.Kind = c.GetFieldKind(e);
        field.Purpose = c.GetFieldPurpose(e);
        if (const TQlElement form = c.GetForm(e)) {
            const auto known = std::find_if(forms.begin(), forms.end(),
                                            [&](const TQlElement& f) { return f && f->Same(*form); });
            field.Group = static_cast<int>(known - forms.begin());
            if (known == forms.end()) {
                forms.push_back(form);
                facts.Page.Forms.push_back({c.GetFormInfo(form)});
            }
        }
        facts.Page.Fields.push_back(field);
        facts.Fields.push_back(e);
    }
    return facts;
}

// Where each value may go, for the target the fill chose.
class TFieldPurposes {
public:
    TFieldPurposes(TQlDOM& controller, const TPageFacts& facts, const TQlFillTarget& target)
        : m_c(controller), m_facts(facts), m_target(target) {}

    // The saved password may go in: a password field of the target a person sees.
    bool TakesPassword(const TQlElement& e) const {
        const TQlFillField* f = Facts(e);
        return f && addon::TakesPassword(*f, m_target);
    }
    // Another saved value may go in: a field of its kind in the target a person sees.
    bool TakesOther(const TQlElement& e) const {
        const TQlFillField* f = Facts(e);
        return f && addon::TakesOther(*f, m_target);
    }
    bool Takes(const TQlElement& e, std::uint8_t savedKind) const {
        return savedKind == fkPassword ? TakesPassword(e) : TakesOther(e);
    }
    bool InNewPasswordForm(const TQlElement& e) const {
        return e && m_c.GetFieldPurpose(e).InNewPasswordForm;
    }

    TQlElements ForPassword(const TQlElements& elements) const {
        return Only(elements, &TFieldPurposes::TakesPassword);
    }
    TQlElements ForOther(const TQlElements& elements) const {
        return Only(elements, &TFieldPurposes::TakesOther);
    }
    // The nearest text field before the element that takes a value.
    TQlElement TextBefore(const TQlElement& from) const {
        TQlElement e = m_c.FindAdjacentField(from, 0, fkText);
        // Bounded: a page answering in a circle must not hang the browser.
        for (int steps = 0; e && !TakesOther(e) && steps < 10000; ++steps)
            e = m_c.FindAdjacentField(e, 0, fkText);
        return e;
    }

private:
    const TQlFillField* Facts(const TQlElement& e) const {
        if (!e)
            return nullptr;
        for (std::size_t i = 0; i < m_facts.Fields.size(); ++i)
            if (m_facts.Fields[i] && m_facts.Fields[i]->Same(*e))
                return &m_facts.Page.Fields[i];
        return nullptr;
    }
    TQlElements Only(const TQlElements& elements,
                     bool (TFieldPurposes::*takes)(const TQlElement&) const) const {
        TQlElements result;
        for (const TQlElement& e : elements)
            if ((this->*takes)(e))
                result.push_back(e);
        return result;
    }

    TQlDOM& m_c;
    const TPageFacts& m_facts;
    const TQlFillTarget& m_target;
};

// Ends a fill that must not write on; the reason is in the controller's ErrorText.
struct TStopFill {};

// A secret kept from a secure page, or one of no page at all, goes into an
// insecure page only when the person says so there: what that page sends can
// be read on the way.
bool ConfirmInsecurePage(IQlDialogs& dialogs, const TQlSecretSource& source, const std::u16string& pageURL) {
    const QUrl page(platform::ToQString(pageURL));
    if (page.scheme().toLower() != "http")
        return true;
    const QUrl saved(platform::ToQString(source.SavedURL));
    const bool fromSecure = saved.scheme().toLower() == "https";
    if (!fromSecure && !source.AskOnAnyInsecurePage)
        return true;
    const QString what = platform::ToQString(source.What);
    const QString text =
        (fromSecure
             ? QStringLiteral("This %1 was saved on a secure (https) page, but this page of %2 is not "
                              "secure (http): what it sends can be read on the way.")
                   .arg(what, page.host())
             : QStringLiteral("This page of %1 is not secure (http): what it sends can be read on the way.")
                   .arg(page.host())) +
        QStringLiteral("\n\nFill in the %1 anyway?").arg(what);
    return dialogs.MessageBox(nullptr, TMsgDlgType::mtConfirmation, QStringLiteral("Quillet"), text,
                              mbYes | mbNo, mbNo) == mrYes;
}

// The id of a field, else its name.
std::u16string IdElseName(TQlDOM& c, const TQlElement& element) {
    std::u16string id = c.GetAttribute(element, u"id");
    return id.empty() ? c.GetAttribute(element, u"name") : id;
}

}  // namespace

TQlElementInfo ContainerOfForm(const TQlFormInfo& formInfo) {
    if (!formInfo.ID.empty())
        return {u"form", u"id", formInfo.ID};
    if (!formInfo.Name.empty())
        return {u"form", u"name", formInfo.Name};
    if (!formInfo.Action.empty())
        return {u"form", u"action", formInfo.Action};
    return {u"form", {}, {}};
}

bool IsPageOnDomain(TQlDOM& controller, IQlItemVault& vault, const std::u16string& domain) {
    const std::u16string page = DomainOfURL(controller.GetURL());
    if (page.empty() || domain.empty())
        return false;
    if (platform::SameTextUnicodeFolded(page, DomainKeyForm(domain)))
        return true;
    const auto equivalents = GetEquivalentDomains(vault, domain);
    return std::any_of(equivalents.begin(), equivalents.end(),
                       [&](const std::u16string& d) { return platform::SameTextUnicodeFolded(d, page); });
}

TQlFillStop CheckPageWrite(TQlDOM& controller, const TQlPageBinding& binding, IQlItemVault& vault,
                           const TQlSecretSource& source) {
    TQlDOM& c = controller;
    c.ErrorText.clear();
    if (!binding.Bound()) {
        c.ErrorText = u"Quillet cannot reach this page, so it did not fill it.";
        return TQlFillStop::fsFailed;
    }
    if (binding.Facts().Opaque) {
        c.ErrorText = u"This page is sandboxed: it belongs to no site, so Quillet does not fill it.";
        return TQlFillStop::fsRefused;
    }
    if (!source.Site.empty() && !IsPageOnDomain(c, vault, source.Site)) {
        c.ErrorText =
            Format(u"This page is not on %1. Quillet did not fill it.", DomainForDisplay(source.Site));
        return TQlFillStop::fsRefused;
    }
    const std::u16string pageURL = c.GetURL();
    if (binding.Lost()) {
        c.ErrorText = u"The page changed while Quillet was filling it, so Quillet stopped.";
        return TQlFillStop::fsRefused;
    }
    if (!ConfirmInsecurePage(controller.Services().Dialogs, source, pageURL)) {
        c.ErrorText.clear();
        return TQlFillStop::fsDeclined;
    }
    return TQlFillStop::fsNone;
}

namespace {

bool FillBoundLogin(TQlDOM& c, TQlPageBinding& binding, TQlLogin& login, TQlFillReports reports,
                    const std::u16string& domain, TQlFillStop& stop);

}  // namespace

bool FillLogin(TQlDOM& controller, TQlLogin& login, TQlFillReports reports, const std::u16string& domain,
               TQlFillStop* stop) {
    TQlDOM& c = controller;
    c.ErrorText.clear();
    TQlFillStop how = TQlFillStop::fsFailed;
    bool done = false;
    {
        // The page read once and written once, where its binding can.
        TQlPageSnapshotLayer snapshot(c);
        // One document of one tab, whatever the browser does meanwhile.
        TQlPageBinding binding(c, std::nullopt);
        try {
            done = FillBoundLogin(c, binding, login, reports, domain, how);
            // The kept writes go to the page now; a page that changed meanwhile takes none.
            if (!snapshot.Commit() && done) {
                done = false;
                how = TQlFillStop::fsRefused;
            }
        } catch (const TStopFill&) {
            how = TQlFillStop::fsRefused;
        }
        // A document that went mid-way stopped the fill for safety, whatever step noticed.
        if (!done && how == TQlFillStop::fsFailed && c.PageLost())
            how = TQlFillStop::fsRefused;
    }
    if (done)
        how = TQlFillStop::fsNone;
    if (stop)
        *stop = how;
    return done;
}

namespace {

bool FillBoundLogin(TQlDOM& c, TQlPageBinding& binding, TQlLogin& login, TQlFillReports reports,
                    const std::u16string& domain, TQlFillStop& stop) {
    // Without a site chosen for it, the login's own: made again from its address,
    // never a key stored under older rules.
    const std::u16string site =
        domain.empty() ? SiteKeyOf(login.GetLocation(), login.GetLocationKey()) : domain;
    stop = CheckPageWrite(c, binding, login.GetKeychain(), {site, login.GetLocation()});
    if (stop != TQlFillStop::fsNone)
        return false;
    stop = TQlFillStop::fsFailed;  // from here on a fill that ends early met a problem
    // Before each value: the document is the one checked (every call of a
    // bound document proves it), else the page is checked again.
    const auto stillChecked = [&] {
        if (c.PageLost() || !binding.Bound()) {
            c.ErrorText = u"The page changed while Quillet was filling it, so Quillet stopped.";
            throw TStopFill{};
        }
        if (!binding.Proven() && !IsPageOnDomain(c, login.GetKeychain(), site)) {
            c.ErrorText = Format(u"This page is no longer on %1, so Quillet stopped filling it.",
                                 DomainForDisplay(site));
            throw TStopFill{};
        }
    };

    TQlFields& loginFields = login.GetFields();
    loginFields.Load();
    if (loginFields.GetCount() == 0) {
        c.ErrorText = Format(u"Login '%1' does not appear to contain any fields.", login.GetTitle());
        return false;
    }
    TSavedFields saved;
    for (int i = 0; i < loginFields.GetCount(); ++i) {
        const TQlField& f = loginFields.GetField(i);
        saved.Items.push_back(
            {f.GetName(), platform::crypt2::SecretU16(std::u16string(f.GetValue())), f.GetKind()});
    }
    const int pwIndex = loginFields.IndexOfDesignation(fdPassword);
    const int userIndex = loginFields.IndexOfDesignation(fdUsername);
    const TSavedField* pwField = pwIndex >= 0 ? &saved.Items[static_cast<std::size_t>(pwIndex)] : nullptr;
    const TSavedField* userField =
        userIndex >= 0 ? &saved.Items[static_cast<std::size_t>(userIndex)] : nullptr;
    const TQlHTML html = GetHTML(login);
    const TQlFormInfo savedForm{html.GetHtmlID(), html.GetHtmlName(), {}, html.GetHtmlAction()};
    const std::uint8_t autosubmit = static_cast<std::uint8_t>(login.GetAutosubmit());

    // The one form the fill is for, before anything is written.
    const TPageFacts facts = ReadPageFacts(c);
    const TQlFillTarget target = ChooseTargetForm(facts.Page, savedForm);
    if (target.Found != TQlTargetFound::tfForm) {
        // A page that could not be read (closed, gone) says so itself.
        if (c.PageLost() || !c.ErrorText.empty())
            return false;
        if (pwField && (reports & frMissingPassword))
            c.ErrorText = Format(u"We could not find a password field named '%1'.", pwField->Name);
        else if (userField && (reports & frMissingUsername))
            c.ErrorText = Format(u"We could not find a username field named '%1'.", userField->Name);
        else
            c.ErrorText = TargetRefusalText(target);
        stop = TQlFillStop::fsRefused;
        return false;
    }
    const TFieldPurposes purposes(c, facts, target);
    TFieldWriter writer(c, stillChecked,
                        [&](const TQlElement& e, std::uint8_t kind) { return purposes.Takes(e, kind); });
    TQlElementInfo container{u"form", {}, {}};
    if (target.Group >= 0)
        container = ContainerOfForm(facts.Page.Forms[static_cast<std::size_t>(target.Group)].Info);

    // Password and user-name fields by name, else by kind in the target.
    TQlElement pw;
    if (pwField) {
        const TQlElements byName = purposes.ForPassword(c.FindElements(pwField->Name, {}));
        if (!byName.empty()) {
            pw = byName[0];
        } else {
            const TQlElements inForm = purposes.ForPassword(c.FindFieldsIn(container, fkPassword));
            TQlElements masked =
                inForm.empty() ? purposes.ForPassword(c.FindFieldsIn(container, fkText)) : TQlElements{};
            const TQlElements& some = inForm.empty() ? masked : inForm;
            if (!some.empty()) {
                pw = some[0];
                // Of several, an empty one: the one still to be typed.
                if (some.size() > 1 && !c.GetValue(pw).empty())
                    for (std::size_t i = 1; i < some.size(); ++i)
                        if (c.GetValue(some[i]).empty()) {
                            pw = some[i];
                            break;
                        }
            }
        }
    }
    TQlElements userCandidates;
    if (userField)
        userCandidates = purposes.ForOther(c.FindElements(userField->Name, {}));
    TQlElement user = userCandidates.empty() ? nullptr : userCandidates[0];

    if (pwField && !pw) {
        if (c.ErrorText.empty() && (reports & frMissingPassword))
            c.ErrorText = Format(u"We could not find a password field named '%1'.", pwField->Name);
        if (!c.ErrorText.empty())
            return false;
    }

    // Every other field. Hidden fields are left as the page made them: what the
    // login holds for them is the token of a session long gone; so is a
    // one-time code a login saved earlier may still hold.
    const auto fillable = [&](const TQlElement& e, std::uint8_t kind) {
        return c.GetFieldKind(e) != fkNone && !TakesOneTimeCode(c, e) && purposes.Takes(e, kind);
    };
    for (std::size_t i = 0; i < saved.Items.size(); ++i) {
        const TSavedField& f = saved.Items[i];
        if (static_cast<int>(i) == pwIndex || f.Value.Empty() || IsOneTimeCodeField(f.Name))
            continue;
        if (const TQlElement e = c.FindField(container, f.Name, f.Value.Get()); e && fillable(e, f.Kind))
            writer.Set(e, f.Value.Get(), f.Kind);
        for (const TQlElement& e : c.FindElements(f.Name, f.Value.Get()))
            if (c.GetValue(e).empty() && fillable(e, f.Kind))
                writer.Set(e, f.Value.Get(), f.Kind);
    }

    // The user name: where it is not a field of its own, the nearest text
    // field before the password.
    if (userField && pw && !user) {
        user = purposes.TextBefore(pw);
        if (user && c.GetValue(user).empty())
            writer.Set(user, userField->Value.Get());
    }
    if (userField && !user) {
        if (c.ErrorText.empty() && (reports & frMissingUsername))
            c.ErrorText = Format(u"We could not find a username field named '%1'.", userField->Name);
        if (!c.ErrorText.empty())
            return false;
    }

    if (pw)
        writer.Set(pw, pwField->Value.Get(), fkPassword);

    if (pwField && pw && !pwField->Value.Empty()) {
        // Confirmation fields of the same form take the password as they are;
        // a page's handlers have nothing to check there. A new password is the
        // person's to choose, and a trap no person's.
        const TQlElements inForm = purposes.ForPassword(c.FindFieldsIn(container, fkPassword));
        if (inForm.size() > 1)
            for (const TQlElement& e : inForm)
                if (c.GetValue(e).empty() && !TakesOneTimeCode(c, e)) {
                    stillChecked();
                    c.SetValue(e, pwField->Value.Get());
                }
    }

    stillChecked();
    // A form sent by GET puts the password into an address, and one that asks
    // for a new password changes the account: both wait for the person.
    const auto submitChoice = [&](const TQlElement& e) {
        return SendChoice(target, purposes.InNewPasswordForm(e), autosubmit);
    };
    if (pw) {
        c.FocusAndSubmit(pw, submitChoice(pw), true);  // a password field by its decision, masked ones too
    } else if (user) {
        c.FocusAndSubmit(user, submitChoice(user), c.GetFieldKind(user) != fkNone);
    } else {
        for (const TSavedField& f : saved.Items) {
            if (IsOneTimeCodeField(f.Name))
                continue;
            const TQlElement e = c.FindField(container, f.Name, f.Value.Get());
            if (e && fillable(e, f.Kind)) {
                c.FocusAndSubmit(e, submitChoice(e), true);
                break;
            }
        }
    }
    // The last calls may have found the page gone, or its fields emptied:
    // then the fill did not end well.
    if (c.PageLost()) {
        if (c.ErrorText != kPageEmptiedText)
            c.ErrorText = u"The page changed while Quillet was filling it, so Quillet stopped.";
        stop = TQlFillStop::fsRefused;
        return false;
    }
    return true;
}

}  // namespace

int FormScore(TQlDOM& controller, const TQlFormInfo& formInfo) {
    const bool post = platform::SameTextUnicodeFolded(formInfo.Method, u"POST");
    int score = 0;
    if (!formInfo.ID.empty())
        score = post ? 2 : 1;
    else
        score = (formInfo.Name.empty() ? 0 : 1) + (post ? 1 : 0);
    int filled = 0;
    for (const TQlElement& e : controller.FindFieldsIn(ContainerOfForm(formInfo), 0))
        if (controller.GetFieldKind(e) != fkNone && !controller.GetValue(e).empty())
            ++filled;
    return score + (filled > 1 ? 1 : 0);
}

namespace {

// Reads the login form of the bound document: its fields with values, its
// form's description.
void ReadLoginForm(TQlDOM& c, TQlCapturedForm& fields, TQlFormInfo& formInfo) {
    TQlElement form;
    for (const TQlElement& e : c.FindFieldsIn({}, fkPassword))
        if (!c.GetValue(e).empty()) {
            form = c.GetForm(e);
            break;
        }
    if (!form) {
        // The form with the most signs of a login among those holding values.
        const TQlElements all = c.GetFields();
        int best = -1;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (c.GetFieldKind(*it) == fkNone || c.GetValue(*it).empty())
                continue;
            const TQlElement noted = c.GetForm(*it);
            if (!noted)
                continue;
            const int score = FormScore(c, c.GetFormInfo(noted));
            if (!form || score > best) {
                form = noted;
                best = score;
            }
        }
    }

    formInfo = c.GetFormInfo(form);
    const TQlElements elements = form ? c.FindFieldsIn(ContainerOfForm(formInfo), 0) : c.GetFields();
    for (const TQlElement& e : elements) {
        std::u16string value = c.GetValue(e);
        if (value.empty() || platform::SameTextUnicodeFolded(value, u"Search the Web"))
            continue;
        std::u16string name = c.GetAttribute(e, u"name");
        if (name.empty())
            name = c.GetAttribute(e, u"id");
        if (name.empty() || platform::SameTextUnicodeFolded(name, u"__VIEWSTATE"))
            continue;
        if (TakesOneTimeCode(c, e))
            continue;
        const TQlFieldMark mark = FieldMarkOf(c.GetAttribute(e, u"autocomplete"));
        const std::uint8_t kind = c.GetFieldKind(e);
        const bool known = std::any_of(fields.begin(), fields.end(), [&](const TQlCapturedField& f) {
            return f.Kind == kind && f.Name == name && f.Value.Get() == value;
        });
        if (!known)
            fields.push_back({std::move(name), std::move(value), kind, mark});
    }
}

}  // namespace

bool SaveLoginFromPage(TQlDOM& controller, TQlFillStop* stop) {
    TQlDOM& c = controller;
    c.ErrorText.clear();
    const auto stopped = [stop](TQlFillStop how) {
        if (stop)
            *stop = how;
        return false;
    };

    TQlCapturedForm fields;
    const platform::crypt2::WipeOnLeave wipeFields([&fields] {
        for (TQlCapturedField& field : fields)
            field.Value.Clear();
    });
    TQlFormInfo formInfo;
    std::u16string url;
    {
        // The address and the fields of one document: what was typed into one
        // site's page is never offered as a login of the page that came next.
        const TQlPageSnapshotLayer snapshot(c);
        TQlPageBinding binding(c, std::nullopt);
        if (!binding.Bound()) {
            c.ErrorText = u"Quillet cannot reach this page.";
            return stopped(TQlFillStop::fsFailed);
        }
        url = c.GetURL();
        ReadLoginForm(c, fields, formInfo);
        if (binding.Lost()) {
            c.ErrorText = u"The page changed while Quillet was reading it, so Quillet saved nothing.";
            return stopped(TQlFillStop::fsRefused);
        }
    }
    if (fields.empty()) {
        if (c.ErrorText.empty())
            c.ErrorText = u"Quillet cannot find a login on this page.";
        return stopped(TQlFillStop::fsFailed);
    }
    OfferSave(c, url, fields, formInfo);
    if (stop)
        *stop = TQlFillStop::fsNone;
    return true;
}

std::u16string FillErrorText(const TQlDOM& controller) {
    if (!controller.ErrorText.empty())
        return controller.ErrorText;
    return u"Oops! An error has occurred.\n\nRe-starting your web browser might correct this problem.";
}

}  // namespace quillet::addon
