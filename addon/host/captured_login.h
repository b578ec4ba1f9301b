#pragma once

#include <QJsonObject>
#include <string>

#include "addon/addon_items.h"

namespace quillet {
class TKeychain;
}

namespace quillet::addon {

// A login the extension captured from a page: its address, title, fields in
// page order and the form they came from.
struct TQlCapturedLogin {
    std::u16string Location;
    std::u16string Title;
    TQlCapturedFields Fields;
    std::u16string HtmlID, HtmlName, HtmlMethod, HtmlAction;
};

// Reads the extension's object: "location", "title", "secureContents" with
// "fields" ({name, value, type letter}) and "htmlID", "htmlName",
// "htmlMethod", "htmlAction". Unknown members and malformed fields are skipped.
TQlCapturedLogin CapturedLoginFromJson(const QJsonObject& form);

// Saves the captured login under the title, for the domain: a new login
// (replaceUuid empty), or the chosen login's fields, title and form replaced,
// its old password going into its history when it changed. A replaced login
// keeps its folder and everything else it had. Either all of it is written or
// nothing is; raises EQuillet saying why. The saved login's uuid.
std::string SaveCapturedLogin(TKeychain& keychain, const TQlCapturedLogin& login,
                              const std::u16string& domain, const std::u16string& title,
                              const std::string& replaceUuid);

}  // namespace quillet::addon
