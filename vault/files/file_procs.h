#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_write.h"
#include "vault/files/broker.h"
#include "vault/files/lock_wait.h"

namespace quillet {

class TDirectoryWatch;

// --- Writing and deleting

// Writes the text (every byte) over the file, atomically. A file inside a vault
// is written under the vault's lock (TVaultLock): with a wait, while another
// process holds it, tries again after each of ten waits of 500 ms; without,
// tries once. While it writes inside the folder of the running folder watch it
// is handed, the watch is paused, so the save is not reported back to us.
// Returns false, without touching the file, when another process still holds
// the vault's lock. Raises EQuillet when the write fails; the old file is then
// whole. Inside a vault a symbolic link below the vault folder, as the file or a
// folder on the way, is never followed: the write raises instead. The bytes
// reach the disk through `disk` (a broker writes through its own).
bool SaveTextFile(const std::string& fileName, const std::string& text, const TVaultLockWait& wait = {},
                  TDirectoryWatch* watch = nullptr, const platform::Disk& disk = {});

// Deletes the file with the folder watch paused as SaveTextFile does; false
// when it does not exist or cannot be deleted. Inside a vault a link as the file
// is deleted itself, and a link on the way makes it fail.
bool DeleteFileUnwatched(const std::string& path, TDirectoryWatch* watch = nullptr);

// The file exists and another process holds its vault's lock (it is in the
// middle of writing the vault). Never raises; false outside a vault.
bool FileInUse(const std::string& path);

// A fresh empty file (mode 0600) in this user's private temporary folder,
// named "TMP..." with the extension (".ico", or empty). The file stays for the
// caller to fill and remove. False when none can be made.
bool MakeTempFile(std::string& name, std::string_view extension = {});

// --- Reading

// The whole file, cut at its first NUL byte; empty when it cannot be opened.
// Raises EQuillet when reading an opened file fails.
std::string ReadTextFile(const std::string& path);

// The DOS date-time (local time) of the file's last write; 0 for a missing
// file or a folder. For display and for comparing ages; the caches use
// GetFileStamp (file_cache.h), which sees every rewrite.
std::uint32_t GetFileAge(const std::string& path);
std::uint32_t FileDosDateTime(const TSearchRec& rec);

// --- Names and paths

// The trimmed text is not empty and the text holds none of " * / < > ? | and
// no NUL.
bool IsValidFileName(const std::string& text);
bool IsAbsolutePath(const std::string& path);

// The target of a shortcut: a symbolic link (resolved fully), or a .desktop
// file of the type Link (its URL; a file URL as a path). Empty when the link
// leads nowhere or the file is no shortcut.
std::string ResolveShortcut(const std::string& path);

// --- The program's folders (no trailing "/")

enum class TSpecialFolder { Documents, AppData, Desktop, ProgramFiles };

// Empty when the system has no such folder.
std::string GetSpecialFolder(TSpecialFolder id);
std::string GetDocumentsFolder();
// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::string GetAppDataFolder();
// The installation prefix of the running program: the folder that holds its
// bin folder (/usr for /usr/bin/TamberQuillet).
std::string GetProgramFilesFolder();
std::string GetDesktopFolder();
// Documents/Quillet; with `create` made when missing.
std::string GetUserDataFolder(bool create);
// Documents/Quillet/Backups; with `create` made when missing.
std::string GetBackupFolder(bool create);

// --- Libraries and components

// The script engine and TLS libraries are linked into the program and found by
// the dynamic linker; these report where they were loaded from (empty when the
// process has not loaded them). Nothing is ever loaded from a folder found by
// searching.
std::string FindJavaScriptLibrary();
std::string FindSSLLibraryFolder();

// The script engine is loaded and the crypto component answers.
bool CryptoComponentsInstalled();

}  // namespace quillet
