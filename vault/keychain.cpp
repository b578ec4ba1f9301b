/*
 * Checks whether a folder is a usable vault and turns the result code into a message, converts the
 * index's Y/N trashed column, and plays the lock sounds. ValidateKeychainFolder runs its checks in
 * a fixed order and returns at the first one that fails, so a lower code always means an earlier
 * failure. A lock sound goes to a player set for tests when there is one, otherwise to the bundled
 * wave resource.
 */
#include "vault/keychain.h"

#include <QFile>

#include "platform/sound.h"

#include "vault/broker.h"
#include "vault/dropbox.h"
#include "vault/file_procs.h"
#include "vault/settings.h"
#include "vault/tw_file.h"

namespace quillet {
namespace {

// The last component of the path, trailing "/" ignored.
std::string FolderName(std::string path) {
    // The loop stops at size 1 so a lone "/" never becomes empty; "/a/b.x//" becomes "/a/b.x", and
    // the result is "b.x".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// This is a function-local static, so the player stays empty until SetLockSoundPlayer assigns one.
std::function<void(const std::string&)>& LockSoundPlayer() {
    static std::function<void(const std::string&)> player;
    return player;
}

void PlayWaveResource(const std::string& name) {
    QFile resource(QString::fromStdString(":/sounds/" + name));
    if (!resource.open(QIODevice::ReadOnly))
        return;  // no default sound in its place
    const QByteArray bytes = resource.readAll();
    platform::PlayWaveSound(name, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

std::string WriteTestMarkerName() {
    return std::string(kMarkerPrefix) + ".write";
}

int ValidateKeychainFolder(const std::string& path, bool writeTest) {
    if (path.empty() || !IsDirectory(path))
        return 1;
    const std::string name = FolderName(path);
    const size_t dot = name.rfind('.');
    // The text from the last dot is cut to the extension's length before the comparison, so only
    // its start has to match, in any ASCII case.
    const std::string ext =
        dot == std::string::npos ? std::string() : name.substr(dot, kKeychainExtension.size());
    if (!SameTextIgnoringAsciiCase(ext, kKeychainExtension))
        return 2;
    const std::string keyFile = JoinPath(path, kKeyFileName);
    if (!FileExistsQuiet(keyFile))
        return 3;
    const std::string keys = ReadTextFile(keyFile);
    // An empty key file, or one that does not start with '{', gets code 3, the same code as a
    // missing key file.
    if (keys.empty() || keys[0] != '{')
        return 3;
    if (!writeTest)
        return 0;
    const std::string marker = JoinPath(JoinPath(path, "data/default"), WriteTestMarkerName());
    // OPEN_ALWAYS creates the marker if it is missing, so a folder passes only when the marker
    // file can be opened.
    return BrokerOpenFile(marker, OPEN_ALWAYS) ? 0 : 4;
}

std::string KeychainErrorText(int code, const std::string& path) {
    const std::string quoted = "\"" + path + "\"";
    switch (code) {
        case 1:
            return quoted + " does not exist.";
        case 2:
            return quoted + " is not a Quillet Data Folder.";
        case 3: {
            // For code 3 the hint depends on whether the path is the Dropbox vault path.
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

std::string BoolToYN(bool value) {
    return value ? "Y" : "N";
}

// Only "Y" or "y" gives true; an empty string or any other text gives false.
bool YNToBool(std::string_view text) {
    return SameTextIgnoringAsciiCase(text, "Y");
}

void PlayLockSound(bool locked) {
    if (!GetSettingBool(kSettingSounds))
        return;
    const std::string name = locked ? "lockClosing" : "lockOpening";
    // A player that has been set takes precedence over the bundled resource.
    if (LockSoundPlayer())
        LockSoundPlayer()(name);
    else
        PlayWaveResource(name);
}

void SetLockSoundPlayer(std::function<void(const std::string&)> player) {
    LockSoundPlayer() = std::move(player);
}

}  // namespace quillet
