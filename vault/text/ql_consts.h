#pragma once

#include <string>

namespace quillet {

// A new id for an item, folder, key or attachment: 32 upper-case hexadecimal digits.
std::string NewGuidString();

// True for exactly 32 hexadecimal digits, the only form an id read from a file may take.
bool IsValidId(const std::string& id);

// The short code of a security level in key files and scripts: "SL5" (high) or "SL3".
std::string SecurityLevelCode(bool high);

// The level's display name.
std::string SecurityLevelName(bool high);

}  // namespace quillet
