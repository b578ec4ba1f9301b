#pragma once

#include <string>
#include <vector>

namespace quillet {

// A Firefox profile the add-on may be installed into.
struct TFirefoxProfile {
    std::string name;
    std::string folder;
    bool install = true;
};
using TFirefoxProfiles = std::vector<TFirefoxProfile>;

}  // namespace quillet
