#pragma once

#include <string>
#include <string_view>

#include "addon/addon_items.h"
#include "addon/page_contract.h"

namespace quillet {
class IQlItemVault;
class TQlSettings;
}  // namespace quillet

namespace quillet::addon {

class TQlDOM;

// The captured form: one line per posted entry (or page field for "Save
// Login..."), name and value with the field kind, in the order of the post.
// The save dialog takes it and turns it into the login's saved fields.
using TQlCapturedForm = TQlCapturedFields;

// Posted lines of a kind-2 field with a value.
int CountPasswordValues(const TQlCapturedForm& fields);
// The first line at or after start with the kind; -1 when none.
int IndexOfKindFrom(const TQlCapturedForm& fields, std::uint8_t kind, int start);
// The line holding the login's password: the first password with a value,
// unless a later one is named like a password; -1 when none.
int PickPasswordEntry(const TQlCapturedForm& fields);
// False for empty text and for text made only of "*" (a masked value).
bool HasNonStarChar(std::u16string_view text);

// Decodes a form-urlencoded text: "+" is a blank, "%XX" a byte; the bytes are
// read as UTF-8, or as Windows-1252 when they are not UTF-8. A "%" with no
// hexadecimal after it drops itself and the two characters that follow.
std::u16string URLDecode(std::u16string_view text);

// Splits a posted body into its entries: at "&", and also at blanks and
// control characters, which are dropped; an entry that starts with a double
// quote runs to the closing quote (doubled quotes stand for one). Each entry
// is split at its first "=" into name and value, both still encoded; kind 0.
TQlCapturedForm SplitPostData(std::u16string_view postData);

// Whether saving a login is offered on the domain: the AutoSave setting is on
// and the Ignore list names neither the domain nor a prefix of it ("text*"),
// ignoring case. The setting is read past the cache: the desktop program may
// have changed it meanwhile.
bool IsAutoSaveAllowed(TQlSettings& settings, const std::u16string& domain);
// The same for the page in the tab.
bool IsAutoSaveAllowed(TQlDOM& controller);

// Puts the site on the Ignore list (once): its logins are not offered again.
void IgnoreSite(TQlSettings& settings, const std::u16string& domain);

// The title proposed for a new login of the address: its registrable domain
// without the public suffix, numbered (" 1", " 2" ...) until no item of the
// vault has it, first letter capitalised.
std::u16string MakeLoginTitle(IQlItemVault& vault, const std::u16string& url);

// The address without the query parameters, and the fragment, whose value
// (decoded) equals the value of one of the fields, ignoring case; the rest of
// the address as it was. A sign-in page that put the typed user name into its
// address must not have it stored with the login's address, which is kept in
// the clear.
std::u16string AddressWithoutTypedValues(const std::u16string& url, const TQlCapturedForm& fields);

// Opens the save dialog for the fields, posted from (or read from) the page at
// url; the address it keeps is AddressWithoutTypedValues. Raises EQuillet when no save dialog is registered.
void OfferSave(TQlDOM& controller, const std::u16string& url, const TQlCapturedForm& fields,
               const TQlFormInfo& formInfo);

// The capture of a form post: when saving is allowed for the posting page's
// site, matches the posted entries against the page's fields, and offers the
// login unless the vault already holds it. postURL is the address of the
// document that posted (a frame's own address); empty for the page in the tab.
// Every refusal is silent.
void CaptureSubmit(TQlDOM& controller, const std::u16string& postData, const std::u16string& postURL = {});

}  // namespace quillet::addon
