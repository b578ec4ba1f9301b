#include "vault/text/ql_consts.h"

#include "platform/crypt2.h"

namespace quillet {

std::string NewGuidString() {
    auto bytes = platform::crypt2::RandomBytes(16);
    // Version 4, variant 1: the form the system's GUIDs have.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return platform::crypt2::BytesToHex(bytes);
}

bool IsValidId(const std::string& id) {
    if (id.size() != 32)
        return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string SecurityLevelCode(bool high) {
    return high ? "SL5" : "SL3";
}

std::string SecurityLevelName(bool high) {
    return high ? "High (Master Password)" : "Low (4-Digit Code)";
}

}  // namespace quillet
