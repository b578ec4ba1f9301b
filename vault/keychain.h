#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// The name every vault folder ends in.
inline constexpr std::string_view kKeychainExtension = ".tamberkeychain";

// The reverse-domain prefix of the vault's marker files.
inline constexpr std::string_view kMarkerPrefix = ".com.tamberworks.Quillet";

// The key file, the index and the write-test marker, relative to the vault folder.
inline constexpr std::string_view kKeyFileName = "data/default/encryptionKeys.js";
inline constexpr std::string_view kContentsFileName = "data/default/contents.js";
std::string WriteTestMarkerName();  // ".com.tamberworks.Quillet.write"

// Whether the folder is a usable vault:
//   0 usable, 1 missing (or no folder), 2 not named as a vault, 3 no usable key
//   file, 4 (only with the write test) not writable.
// The write test leaves its marker file in data/default.
int ValidateKeychainFolder(const std::string& path, bool writeTest);

// The message of a validation code for the path; empty for 0.
std::string KeychainErrorText(int code, const std::string& path);

// The trashed column of the contents index.
std::string BoolToYN(bool value);
bool YNToBool(std::string_view text);

// Plays the lock sound ("lockClosing" when locked, else "lockOpening") when the
// Sounds setting is on; asynchronous, silent without a sound service.
void PlayLockSound(bool locked);
// For tests: what plays a lock sound by its name; an empty function restores
// the sound service.
void SetLockSoundPlayer(std::function<void(const std::string&)> player);

}  // namespace quillet
