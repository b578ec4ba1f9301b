#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The name every vault folder ends in.
inline constexpr std::string_view kKeychainExtension = ".tamberkeychain";

// The reverse-domain prefix of the vault's marker files.
inline constexpr std::string_view kMarkerPrefix = ".com.tamberworks.Quillet";

// The key file and the write-test marker, relative to the vault folder.
inline constexpr std::string_view kKeyFileName = "data/default/encryptionKeys.js";
std::string WriteTestMarkerName();  // ".com.tamberworks.Quillet.write"

// Whether the folder is a usable vault:
//   0 usable, 1 missing (or no folder), 2 not named as a vault, 3 no usable key
//   file, 4 (only with the write test) not writable.
// The write test leaves its marker file in data/default.
int ValidateKeychainFolder(const std::string& path, bool writeTest);

}  // namespace quillet
