#pragma once

#include <cstdint>
#include <string>

#include "addon/page_contract.h"

namespace quillet {
class TQlLogin;
class IQlItemVault;
}  // namespace quillet

namespace quillet::addon {

class TQlDOM;
class TQlPageBinding;

// Which missing login fields FillLogin reports as an error instead of going on
// without them. The popup asks for none.
enum TQlFillReport : std::uint8_t {
    frNone = 0,
    frMissingUsername = 1,
    frMissingPassword = 2,
};
using TQlFillReports = std::uint8_t;  // a set of TQlFillReport bits

// The form container a form's description names: tag "form" with its id, else
// its name, else its action, else any form.
TQlElementInfo ContainerOfForm(const TQlFormInfo& formInfo);

// Whether the page in the tab is on the domain (a location key) or on one the
// vault counts as the same site. Every fill asks this right before writing a
// secret into the page, since the page may have navigated (or been redirected)
// since the fill was chosen.
bool IsPageOnDomain(TQlDOM& controller, IQlItemVault& vault, const std::u16string& domain);

// How a write of a secret into a page ended, for what the person is told.
enum class TQlFillStop : std::uint8_t {
    fsNone,      // it went through
    fsDeclined,  // the person said No to the question: nothing more to say
    fsRefused,   // refused for the person's safety (sandboxed, another site, the page changed): information
    fsFailed,    // a problem (the page out of reach, fields missing): an error
};

// A secret about to go into a page: the site it belongs to and the address it
// was kept at, for the checks every write passes.
struct TQlSecretSource {
    std::u16string Site;      // its site key; empty: a secret of no site (a card, a new password)
    std::u16string SavedURL;  // the address it was kept at; empty: none
    // Whether an insecure (http) page asks first whatever the saved address:
    // true for what belongs to no page (a card, a password made now).
    bool AskOnAnyInsecurePage = false;
    std::u16string What = u"login";  // named in the question: "Fill in the login anyway?"
};

// The one check every path that writes a secret into a page (a login, a card,
// go-and-fill, the generator, the last generated password) passes before it
// writes: the binding holds a document; the document is not sandboxed; the
// page is on the secret's site, where it has one; and an insecure (http) page
// takes a secret kept on a secure (https) one only after the person agreed
// there. fsNone when the write may go on; otherwise the reason is in the
// controller's ErrorText (empty after the person's own No).
TQlFillStop CheckPageWrite(TQlDOM& controller, const TQlPageBinding& binding, IQlItemVault& vault,
                           const TQlSecretSource& source);

// Puts the login's saved fields into the page and submits it as the login's
// auto-submit choice says. True when the fill ran to the end; false with the
// reason in controller.ErrorText (a login without fields, a page that is not on
// the site, a page error, or a missing field that reports asked for). domain
// is the site the fill was chosen for (empty: the login's own location key);
// nothing is written unless the page is on it now. The fill is bound to the
// document the tab shows when it starts and stops where that document goes; a
// sandboxed document is never filled, and an http page with a login saved on
// https only after the person agreed there. Hidden page fields are never
// written. Decrypts the login: the vault must be unlocked.
// stop, when given, says how a fill that did not run to the end stopped.
bool FillLogin(TQlDOM& controller, TQlLogin& login, TQlFillReports reports = frNone,
               const std::u16string& domain = {}, TQlFillStop* stop = nullptr);

// "Save Login...": reads the login form of the document the tab shows and
// offers its fields, with that document's address, to the save dialog
// (OfferSave). False, with the reason in controller.ErrorText, when the page
// holds no field with a value or the document went while it was read (then
// nothing is offered: its values belong to no other page's site).
bool SaveLoginFromPage(TQlDOM& controller, TQlFillStop* stop = nullptr);

// The text of the fill error box: the controller's ErrorText, or the general
// message when that is empty.
std::u16string FillErrorText(const TQlDOM& controller);

// How much a form looks like a login form, 0-4: an id, a name, method POST,
// and more than one visible field holding a value.
int FormScore(TQlDOM& controller, const TQlFormInfo& formInfo);

}  // namespace quillet::addon
