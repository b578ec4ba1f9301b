#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addon/page_contract.h"

namespace quillet::addon {

// The fill decides from the page's facts, read once, in three steps: which
// form it is for (ChooseTargetForm), which fields take which value
// (TakesPassword, TakesOther) and whether it sends the form (SendChoice).

// One field of the page as the fill sees it.
struct TQlFillField {
    int Group = -1;  // its form, an index into TQlFillPage::Forms; -1: outside any form
    std::uint8_t Kind = fkNone;
    TQlFieldPurpose Purpose;
};

// One form of the page.
struct TQlFillForm {
    TQlFormInfo Info;  // Method and Action as the browser reads them (the action resolved)
};

struct TQlFillPage {
    std::u16string Url;
    std::vector<TQlFillForm> Forms;
    std::vector<TQlFillField> Fields;
};

enum class TQlTargetFound : std::uint8_t {
    tfForm,            // a form (or the fields outside any) to fill
    tfNoLoginForm,     // no form a person sees to sign in with
    tfPostsElsewhere,  // the sign-in form a person sees sends to another site
    tfSignUpOnly,      // the only password form asks for a new password
};

// The one form a fill is for.
struct TQlFillTarget {
    TQlTargetFound Found = TQlTargetFound::tfNoLoginForm;
    int Group = -1;       // the form; -1: the fields outside any form
    bool Hidden = false;  // no field of the page is seen: the sign-in form waits behind a click
    bool ByGet = false;   // it sends by GET (the password would go into an address): never sent by the fill
    bool HasPassword = false;  // it holds a password field (else a step that asks for the user name)
    std::u16string OtherSite;  // tfPostsElsewhere: where the form sends
};

// A field the person types a password into: a password input, or a text
// field the page masks itself and marks as the current password.
bool IsPasswordField(const TQlFillField& field);

// Whether a form's action sends to the page's own site (the same registrable
// domain), or to the site the login recorded as its form's action. An empty
// action and a script address send to the page.
bool SendsToSite(const std::u16string& action, const std::u16string& pageUrl,
                 const std::u16string& savedAction);

// Whether a page form is the one the login recorded, by the first part of it
// that was recorded.
bool IsSavedForm(const TQlFormInfo& saved, const TQlFormInfo& page);
// How well a page form matches the saved one: 2 the same, 1 its action starts
// as the saved one does (cut at its last "/" or "?"), 0 not.
int SavedFormRank(const TQlFormInfo& saved, const TQlFormInfo& page);

// Picks the form the fill is for: one a person sees, with a password field
// that is not a sign-up's, that sends to the site; the saved form where it
// qualifies, else the first in page order. A page without any password field
// (a step asking for the user name) gets the saved form, else the first that
// holds a text field a person sees. A page that shows no field at all (a
// sign-in dialog not opened yet) may have its only sign-in form hidden.
TQlFillTarget ChooseTargetForm(const TQlFillPage& page, const TQlFormInfo& savedForm);

// Whether the saved password may go into the field: a password field of the
// target that a person sees, no trap, and not a new password.
bool TakesPassword(const TQlFillField& field, const TQlFillTarget& target);
// Whether another saved value may go into the field: a field of the target,
// that a person sees, no trap, no password field.
bool TakesOther(const TQlFillField& field, const TQlFillTarget& target);

// The auto-submit choice for the target (1 always, 2 never, else the
// setting): never for a form sent by GET, or one that asks for a new password.
std::uint8_t SendChoice(const TQlFillTarget& target, bool asksNewPassword, std::uint8_t autosubmit);

// What the person is told when no form qualified.
std::u16string TargetRefusalText(const TQlFillTarget& target);

}  // namespace quillet::addon
