#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Evaluates a proxy auto-configuration script in a script engine of its own:
// runs the helper functions, then the script (a script error there is ignored,
// as browsers do), then calls FindProxyForURL(url, host) with the two texts as
// values. The natives getLocalIP() and getHostByName(name) are defined for the
// helpers. Each of the three steps may run for timeLimit; one still running then
// is stopped.
// The answer as text; nothing when the call fails, gives undefined or is stopped.
std::optional<std::string> RunProxyAutoConfig(std::u16string_view helpers, std::u16string_view script,
                                              const std::string& url, const std::string& host,
                                              std::chrono::milliseconds timeLimit);

}  // namespace quillet
