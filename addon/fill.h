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
bool FillLogin(TQlDOM& controller, TQlLogin& login, TQlFillReports reports = frNone,
               const std::u16string& domain = {});

// "Save Login...": reads the page's login form and offers its fields to the
// save dialog (OfferSave). False, with the reason in controller.ErrorText, when
// the page holds no field with a value.
bool SaveLoginFromPage(TQlDOM& controller);

// The text of the fill error box: the controller's ErrorText, or the general
// message when that is empty.
std::u16string FillErrorText(const TQlDOM& controller);

// How much a form looks like a login form, 0-4: an id, a name, method POST,
// and more than one visible field holding a value.
int FormScore(TQlDOM& controller, const TQlFormInfo& formInfo);

}  // namespace quillet::addon
