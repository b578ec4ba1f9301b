#include "vault/keychain/dropbox.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/user_dirs.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/keychain/vault_folder.h"

namespace quillet {
namespace fs = std::filesystem;
namespace {

std::string HomeFolder() {
    try {
        return platform::HomeFolder();
    } catch (const std::exception&) {
        return {};
    }
}

// The canonical form of an existing or not yet existing path; empty on failure.
std::string Canonical(const std::string& path) {
    if (path.empty())
        return {};
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return {};
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The child lies below the folder, compared on whole path segments.
bool IsInside(const std::string& canonicalChild, const std::string& canonicalFolder) {
    if (canonicalChild.empty() || canonicalFolder.empty())
        return false;
    const std::string prefix = canonicalFolder == "/" ? "/" : canonicalFolder + "/";
    return canonicalChild.size() > prefix.size() && canonicalChild.compare(0, prefix.size(), prefix) == 0;
}

bool IsExecutableFile(const std::string& path) {
    return FileExistsQuiet(path) && ::access(path.c_str(), X_OK) == 0;
}

std::string FolderFromHostDb() {
    const std::string hostDb = GetDropboxHostFile();
    if (hostDb.empty())
        return {};
    const std::string text = ReadTextFile(hostDb);
    const size_t firstBreak = text.find('\n');
    if (firstBreak == std::string::npos)
        return {};
    std::string second = text.substr(firstBreak + 1);
    const size_t secondBreak = second.find('\n');
    if (secondBreak != std::string::npos)
        second.resize(secondBreak);
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(std::string(platform::TrimControlAndSpace(second))),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const std::string folder = std::string(platform::TrimControlAndSpace(decoded.decoded.toStdString()));
    if (!platform::IsValidUtf8(folder) || folder.empty() || folder[0] != '/')
        return {};
    return folder;
}

// The folder of the personal (or else the business) account in info.json.
std::string FolderFromInfoJson() {
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    const std::string text = ReadTextFile(home + "/.dropbox/info.json");
    if (text.empty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject())
        return {};
    for (const char* account : {"personal", "business"}) {
        const QJsonValue path = doc.object().value(account).toObject().value("path");
        if (path.isString()) {
            const std::string folder = path.toString().toStdString();
            if (!folder.empty() && folder[0] == '/')
                return folder;
        }
    }
    return {};
}

}  // namespace

std::string DropboxPointerName() {
    // Appended in place: g++ 12 takes the temporary of "a + b" for an overrun (-Warray-bounds).
    std::string name(kMarkerPrefix);
    return name.append(".settings");
}

std::string GetDropboxExe() {
    const std::string home = HomeFolder();
    if (!home.empty() && IsExecutableFile(home + "/.dropbox-dist/dropboxd"))
        return home + "/.dropbox-dist/dropboxd";
    const char* pathVar = std::getenv("PATH");
    std::string_view dirs = pathVar ? pathVar : "";
    while (!dirs.empty()) {
        const size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        // Only absolute entries: a relative one would depend on the current folder.
        if (!dir.empty() && dir[0] == '/' && IsExecutableFile(dir + "/dropbox"))
            return dir + "/dropbox";
    }
    return {};
}

bool IsDropboxInstalled() {
    return !GetDropboxExe().empty();
}

std::string GetDropboxHostFile() {
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    const std::string hostDb = home + "/.dropbox/host.db";
    return FileExistsQuiet(hostDb) ? hostDb : std::string();
}

std::string GetDefaultDropboxFolder() {
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/Dropbox";
}

std::string GetDropboxFolder() {
    for (const std::string& folder : {FolderFromHostDb(), FolderFromInfoJson()}) {
        if (!folder.empty() && IsDirectory(folder))
            return platform::WithTrailingSlash(folder);
    }
    return GetDefaultDropboxFolder();
}

std::string GetDropboxVaultPath() {
    const std::string folder = platform::WithTrailingSlash(GetDropboxFolder());
    if (folder.empty())
        return {};
    const std::string pointer = folder + DropboxPointerName();
    if (!FileExistsQuiet(pointer))
        return {};
    const std::string relative = std::string(platform::TrimControlAndSpace(ReadTextFile(pointer)));
    if (relative.empty() || relative[0] == '/' || !platform::IsValidUtf8(relative))
        return {};
    for (const auto& segment : fs::path(relative)) {
        if (segment == "..")
            return {};
    }
    std::string vault = fs::path(folder + relative).lexically_normal().string();
    while (vault.size() > 1 && vault.back() == '/')
        vault.pop_back();
    // A symbolic link inside the Dropbox folder must not lead the pointer out of it.
    if (!IsInside(Canonical(vault), Canonical(folder)))
        return {};
    return vault;
}

bool IsDropboxVaultValid() {
    const std::string vault = GetDropboxVaultPath();
    return !vault.empty() && ValidateKeychainFolder(vault, true) == 0;
}

void UpdateDropboxPointer(const std::string& vaultPath) {
    if (ValidateKeychainFolder(vaultPath, true) != 0 || !IsDropboxInstalled())
        return;
    const std::string folder = Canonical(GetDropboxFolder());
    const std::string vault = Canonical(vaultPath);
    if (!IsInside(vault, folder))
        return;
    // The pointer's name begins with a dot, so it is hidden already.
    if (SameVaultPath(GetDropboxVaultPath(), vault))
        return;
    const std::string optOut = std::string(
        platform::TrimControlAndSpace(ReadTextFile(JoinPath(vaultPath, "config/use-mobile-sync"))));
    if (optOut == "n" || optOut == "N")
        return;
    const std::string prefix = platform::WithTrailingSlash(folder);
    try {
        SaveTextFile(prefix + DropboxPointerName(), vault.substr(prefix.size()));
    } catch (const std::exception&) {
        // Another installation may write it later; a missing pointer only costs that one the look-up.
    }
}

bool SameVaultPath(const std::string& a, const std::string& b) {
    const std::string ca = Canonical(a), cb = Canonical(b);
    return !ca.empty() && ca == cb;
}

std::string KeychainErrorText(int code, const std::string& path) {
    const std::string quoted = "\"" + path + "\"";
    switch (code) {
        case 1:
            return quoted + " does not exist.";
        case 2:
            return quoted + " is not a Quillet Data Folder.";
        case 3: {
            const std::string hint = IsDropboxInstalled() && SameVaultPath(path, GetDropboxVaultPath())
                                         ? "Dropbox is probably busy syncing your Quillet Data. Please wait."
                                         : "Changing your master password in the Mac version might correct "
                                           "this problem.";
            return quoted + " is not a Quillet Data Folder.\r\n\r\n" + hint;
        }
        case 4:
            return quoted + " is read-only.";
        default:
            return {};
    }
}

}  // namespace quillet
