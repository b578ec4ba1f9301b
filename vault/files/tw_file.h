#pragma once

#include <string>
#include <string_view>

namespace quillet {

// File and folder helpers. Paths are UTF-8 and use "/"; the root "/" plays the
// part of a drive. None of them raises for an ordinary failure: they answer
// false or an empty string.

// An empty first gives the second; an empty second gives the first without one
// trailing delimiter; otherwise first + delimiter + second, leaving the
// delimiter out when the first already ends with it.
std::string JoinWithDelimiter(std::string_view first, std::string_view second, std::string_view delimiter);

// JoinWithDelimiter with "/", except that the root stays "/" (an empty path would
// mean the current folder).
std::string JoinPath(std::string_view first, std::string_view second);

// True for an existing regular file (a symbolic link counts by its target).
bool FileExistsQuiet(const std::string& path);

// True for an existing folder (a symbolic link counts by its target).
bool IsDirectory(const std::string& path);

// The path without its last component and without a trailing "/"; "/" for an
// entry of the root.
std::string ExtractFolder(const std::string& path);

// Makes the folder and every missing parent; true when the folder exists
// afterwards. One trailing "/" is ignored; an empty path and "/" count as present.
// Inside a vault no folder is made through a symbolic link below the vault
// folder (TVaultLock::VaultRootOf): false then. The same holds for RemoveFile,
// CopyFileForced and ShellDeleteFiles.
bool CreateFolderTree(const std::string& folder);

// Deletes the file (a symbolic link itself, never its target); false when there
// is no such file or it cannot be deleted.
bool RemoveFile(const std::string& path);

// Copies source over target, creating the target's folder. The copy replaces the
// target in one rename, so a failed copy leaves the old target whole; a symbolic
// link as the target is replaced, never written through. False when the source
// is no file, when both name the same file (however spelt), or on any failure.
bool CopyFileForced(const std::string& source, const std::string& target);

// Deletes a file, or a folder with everything in it, or with "*" or "?" in the
// last component the matching files (not folders) of that folder. Symbolic
// links are deleted themselves, never followed. True when everything named
// was deleted; false when nothing was there or any deletion failed.
bool ShellDeleteFiles(const std::string& pathOrWildcard);

// A fresh empty file (mode 0600) named "TMP..." plus the extension (".tar", or
// empty) in this user's private temporary folder; its path, or empty when none
// can be made. The caller removes it.
std::string MakeTempFileName(std::string_view extension = {});

}  // namespace quillet
