#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_write.h"
#include "vault/files/lock_wait.h"

namespace quillet {

// The two level keys of a vault and its key files: new keys for a new vault,
// the same keys under a new master password. The level keys never enter script
// source text: they are encrypted and checked here, natively.

// One level key: 1024 printable ASCII characters, and its key id.
struct TQlSL {
    std::string ID;
    std::string Key;  // the key's characters
    TQlSL() = default;
    TQlSL(const TQlSL&) = default;
    TQlSL& operator=(const TQlSL&) = default;
    ~TQlSL();
};

inline constexpr int kDefaultKeyIterations = 1000;
inline constexpr size_t kLevelKeyLength = 1024;

// 1024 characters, each drawn uniformly from the 95 printable ASCII characters.
std::string MakeRandomKeyChars();
// A new key id: 32 upper-case hexadecimal digits.
std::string NewKeyId();
TQlSL MakeKey();
// n random bytes as two upper-case hexadecimal digits each.
std::string RandomHexBytes(size_t n);

// The level key encrypted under the password (its UTF-8 bytes): PBKDF2-HMAC-SHA1
// key and IV, the salted format, Base64 without line breaks.
std::string EncryptKeyWithPassword(std::string_view key, int iterations, std::u16string_view password);
// The level key encrypted under its own characters (EVP_BytesToKey with MD5),
// the salted format, Base64 without line breaks.
std::string MakeKeyValidation(std::string_view key);

// The reverse: the level key from its stored Base64 and the password's bytes;
// false for a wrong password or damaged data. The key is wiped on failure.
bool DecryptKeyWithPassword(std::string_view data, int iterations, std::string_view passwordBytes,
                            std::string& key);
// The stored validation decrypts, under the key, to the key itself.
bool CheckKeyValidation(std::string_view validation, std::string_view key);

// Whether the password unlocks the vault's high level, tested by reading the key
// file afresh and decrypting and validating its SL5 key: the state of any open
// vault object plays no part.
bool VerifyMasterPassword(const std::string& vaultPath, std::u16string_view password);

// The template folder new vaults are copied from: $QUILLET_TEMPLATE_DIR when
// set, else "TamberKeychainTemplate" in the running program's folder or the
// nearest parent folder that holds one.
std::string GetKeychainTemplateFolder();

// Copies every file below the source to the same place below the target,
// making folders as needed; the number of files copied. A source file that
// cannot be read is passed over; a copy that cannot be written raises
// EQlFileError saying why.
int CopyFolderTree(const std::string& source, const std::string& target);

// Writes the two key files (and the copy .quillet.keys) of the vault folder for
// the two level keys under the password. The new texts are checked to decrypt
// with the password before anything is replaced, and the three files are
// replaced together: after a failure the old ones are all still in place.
// Entries of the old key file's "list" for other keys are kept. The files reach
// the disk through `disk`.
// Raises EQuillet.
void WriteKeyFiles(const std::string& folder, const TQlSL& sl3, int iterations, std::u16string_view password,
                   const TQlSL& sl5, const platform::Disk& disk = {});

// Makes a new vault folder from the template with fresh keys under the password
// and returns its path (the given one, with ".tamberkeychain" appended when
// missing). On failure nothing of the new folder is left behind. Raises EQuillet.
std::string CreateKeychainFromTemplate(const std::string& path, std::u16string_view password,
                                       int iterations = kDefaultKeyIterations);

// --- Copies an interrupted replacement of the key files leaves behind
// The key files are replaced as a set: new texts and copies of the old ones are
// written beside them first, hidden. A writer killed half way leaves those,
// and a copy of the old key file still opens the vault with the old password.

// "." + "encryptionKeys.js", "quillet.keys" or ".quillet.keys" + "." + 8
// letters or digits + ".tmp": a copy of a key file in data/default.
bool IsKeyFileCopyName(std::string_view name);

struct TKeyFileTidy {
    std::vector<std::string> Removed;    // copies removed, by name
    std::vector<std::string> Rewritten;  // property lists brought in line with the key file
    std::vector<std::string> Kept;       // "name: why", left as they are
};

// For a caller that holds the vault's lock. When encryptionKeys.js is whole
// (both levels with id and data, the high one with its validation), removes the copies that hold no
// key it lacks, and writes quillet.keys and .quillet.keys again from the
// template when they hold the same keys under other data (a change cut short
// between the files). With no whole key file nothing is removed: a copy may
// then be the only one. Never raises.
TKeyFileTidy TidyKeyFiles(const std::string& vaultFolder, const platform::Disk& disk = {});

// After an unlock with the password: when the vault's lock is free and the key
// file on disk opens with the password just given, TidyKeyFiles. Never raises.
TKeyFileTidy TidyKeyFilesAfterUnlock(const std::string& vaultFolder, std::u16string_view password,
                                     const platform::Disk& disk = {});
// The same, with keysOnDiskOpen telling (asked under the lock) whether the key
// file on disk opened with the password of the unlock.
TKeyFileTidy TidyKeyFilesAfterUnlock(const std::string& vaultFolder,
                                     const std::function<bool()>& keysOnDiskOpen,
                                     const platform::Disk& disk = {});

// --- Copies a synchronisation tool kept of the key files
// When the master password was changed on two computers at once, the tool keeps
// one key file and a conflicted copy of the other beside it; the copy opens the
// vault with the other password for as long as it stays.

struct TKeyFileConflict {
    std::string Name;     // the copy's name in data/default
    bool Needed = false;  // it holds a key encryptionKeys.js lacks, or that cannot be told
};

// The conflicted copies of the three key files in data/default, in name order.
// Never raises.
std::vector<TKeyFileConflict> KeyFileConflicts(const std::string& vaultFolder);

// Removes the named copies once the vault is unlocked with the key file on
// disk (as unlockedWithKeysOnDisk tells, asked again under the lock), under the
// vault's lock; a copy that is gone, is no conflicted copy of a key file or has
// become needed meanwhile stays. The names removed. Raises EQuillet when the
// vault is not unlocked with its key file on disk or the lock is held elsewhere
// (after the in-use wait, with inUseWait).
std::vector<std::string> RemoveKeyFileConflicts(const std::string& vaultFolder,
                                                const std::function<bool()>& unlockedWithKeysOnDisk,
                                                const std::vector<std::string>& names,
                                                const TVaultLockWait& inUseWait);

}  // namespace quillet
