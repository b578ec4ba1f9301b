/*
 * Decides whether a path is a usable vault folder. It checks in turn that the path is a folder,
 * that its name ends in the vault extension, and that its key file begins as a JSON object. On
 * request, it also checks that a marker file can be opened in data/default.
 */
#include "vault/keychain/vault_folder.h"

#include "platform/text.h"
#include "vault/files/broker.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"

namespace quillet {
namespace {

// The last component of the path, trailing "/" ignored.
std::string FolderName(std::string path) {
    path = platform::WithoutTrailingSlash(std::move(path));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string WriteTestMarkerName() {
    // Appended in place: g++ 12 takes the temporary of "a + b" for an overrun (-Warray-bounds).
    std::string name(kMarkerPrefix);
    return name.append(".write");
}

int ValidateKeychainFolder(const std::string& path, bool writeTest) {
    if (path.empty() || !IsDirectory(path))
        return 1;
    const std::string name = FolderName(path);
    const size_t dot = name.rfind('.');
    // The text from the last dot, cut to the extension's length, is what gets compared; a name
    // without a dot fails.
    const std::string ext =
        dot == std::string::npos ? std::string() : name.substr(dot, kKeychainExtension.size());
    if (!platform::SameTextAscii(ext, kKeychainExtension))
        return 2;
    const std::string keyFile = JoinPath(path, kKeyFileName);
    if (!FileExistsQuiet(keyFile))
        return 3;
    const std::string keys = ReadTextFile(keyFile);
    // Only the first byte is checked; an empty or unreadable key file gives 3.
    if (keys.empty() || keys[0] != '{')
        return 3;
    if (!writeTest)
        return 0;
    const std::string marker = JoinPath(JoinPath(path, "data/default"), WriteTestMarkerName());
    // OPEN_ALWAYS opens the marker or creates it, so repeated tests reuse one file.
    return BrokerOpenFile(marker, OPEN_ALWAYS) ? 0 : 4;
}

}  // namespace quillet
