#include "vault/files/sync_conflicts.h"

#include <regex>

namespace quillet {

bool IsSyncConflictName(const std::string& name, std::string& original) {
    // Only the forms the common tools write: a name that merely holds
    // brackets or the word "conflict" is no copy.
    static const std::regex kinds[] = {
        std::regex(R"(^(.+?) \([^()]*conflicted copy[^()]*\)(\.[^.() ]+)?$)", std::regex::icase),
        std::regex(R"(^(.+?) \(Case Conflict(?: [0-9]+)?\)(\.[^.() ]+)?$)", std::regex::icase),
        std::regex(R"(^(.+?)\.sync-conflict-[0-9]{8}-[0-9]{6}-[0-9A-Z]{7}(\.[^.]+)?$)"),
    };
    std::smatch match;
    for (const std::regex& kind : kinds) {
        if (std::regex_match(name, match, kind)) {
            original = match[1].str() + match[2].str();
            return true;
        }
    }
    return false;
}

}  // namespace quillet
