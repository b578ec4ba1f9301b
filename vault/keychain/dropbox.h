#pragma once

#include <string>

namespace quillet {

// A vault inside the user's Dropbox folder is named to other installations by a
// pointer file in that folder: one line, the vault's path relative to the
// Dropbox folder with "/" separators, in UTF-8. Dropbox is found at the places
// its Linux client uses: ~/.dropbox-dist and the "dropbox" launcher for the
// program, ~/.dropbox/host.db (second line: Base64 of the folder's path) and
// ~/.dropbox/info.json for the folder. Nothing here raises.

// The pointer file's name, in the Dropbox folder.
std::string DropboxPointerName();  // ".com.tamberworks.Quillet.settings"

// The Dropbox program, or empty.
std::string GetDropboxExe();
bool IsDropboxInstalled();

// ~/.dropbox/host.db when it exists, else empty.
std::string GetDropboxHostFile();

// ~/Dropbox, where the client puts the folder unless told otherwise.
std::string GetDefaultDropboxFolder();

// The Dropbox folder with a trailing "/", or the default folder when Dropbox
// names none that exists.
std::string GetDropboxFolder();

// The vault path the pointer names, or empty. A pointer that is absolute, holds
// a ".." segment or leads outside the Dropbox folder (through a symbolic link)
// is ignored.
std::string GetDropboxVaultPath();

// The vault named by the pointer is usable and writable.
bool IsDropboxVaultValid();

// Points the pointer at the vault when the vault is usable, lies inside the
// Dropbox folder and has not opted out (config/use-mobile-sync holding "n").
void UpdateDropboxPointer(const std::string& vaultPath);

// Both paths name the same folder, however spelt; false when either is empty.
bool SameVaultPath(const std::string& a, const std::string& b);

// The message of a vault folder's validation code (ValidateKeychainFolder)
// for the path, with a hint when the folder is the one Dropbox syncs; empty for 0.
std::string KeychainErrorText(int code, const std::string& path);

}  // namespace quillet
