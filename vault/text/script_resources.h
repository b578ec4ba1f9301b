#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The bytes of a resource compiled in from vault/scripts/,
// by its resource name ("LocalizableStrings", "CreditCard_kwwalletitem").
// A missing resource raises EQuillet.
std::string ReadScriptResource(std::string_view name);

}  // namespace quillet
