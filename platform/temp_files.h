#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// Temporary files live in a private folder of the user's, never under a
// predictable name in a shared folder where another user could plant a link.

// Creates the folder with mode 0700 when missing; otherwise checks that it is a
// real folder (not a symbolic link) owned by us and tightens its mode to 0700.
// Raises EQuillet when the path is taken by anything else.
void EnsurePrivateFolder(const std::string& path);

// The same checks as EnsurePrivateFolder, without creating the folder.
void CheckPrivateFolder(const std::string& path);

// This process's private temporary folder: "quillet-tmp-UID-" and random
// characters, made with mkdtemp under $TMPDIR (an absolute path) or else /tmp
// on first use, so no other user can take its name first. Checked on each
// call; made again when it has gone. Removed at exit when empty.
std::string PrivateTempFolder();

// Every private temporary folder of this user's processes under the current
// temporary folder that passes the checks of CheckPrivateFolder.
std::vector<std::string> PrivateTempFolders();

// Creates a fresh, empty file of mode 0600 in PrivateTempFolder named "TMP",
// random letters and digits, then the extension (".tar", or empty for none),
// and returns its path. The file stays for the caller to fill and remove.
// Raises EQuillet when no file can be made or the extension holds a "/".
std::string CreateTempFile(std::string_view extension = {});

}  // namespace quillet::platform
