#include "vault/open_contents.h"

#include <algorithm>
#include <optional>

#include "platform/code_page.h"
#include "platform/crypt2.h"
#include "platform/unicode.h"

namespace quillet {

std::string TOpenContents::GetDefaultOpenContents(const std::string& itemClass) const {
    // By exact class: a class derived from the login gets none.
    if (itemClass == "TQlLogin")
        return R"("openContents":{"autosubmit":"default","passwordStrength":0,"usernameHash":""})";
    if (itemClass == "TQlPassword")
        return R"("openContents":{"passwordStrength":0})";
    return {};
}

std::u16string TOpenContents::GetUsernameHash(const std::u16string& locationKey,
                                              const std::u16string& userName) const {
    const std::u16string joined = locationKey + userName;
    // Other installations hash the Windows-1252 bytes. A name that code page
    // cannot hold is hashed from its UTF-8 bytes rather than from a text with
    // "?" in place of its letters, which would make different names collide.
    std::optional<std::string> bytes = platform::Utf16ToCodePage(joined);
    if (!bytes)
        bytes = platform::Utf16ToUtf8(joined);
    std::string hex = platform::crypt2::Sha256Hex(*bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
    return platform::Utf8ToUtf16(hex);
}

IQlOpenContents& GetOpenContents() {
    static TOpenContents openContents;
    return openContents;
}

}  // namespace quillet
