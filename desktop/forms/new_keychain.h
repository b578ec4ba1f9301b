#pragma once

#include <string>

class QWidget;

namespace quillet {

class IQlDialogs;
class TKeychain;
class TQlSettings;

// Asks for the name and place of a new vault folder and then for its master
// password, and creates it. True when a vault was created; its path is then the
// Location setting. Cancel creates nothing. Raises EQuillet when the vault cannot
// be made (nothing of it is left behind); callers show the message. The dialogs
// ask for the folder and refuse names that cannot be used.
bool NewKeychainDialog(QWidget* owner, TQlSettings& settings, IQlDialogs& dialogs, TKeychain& vault);

// Asks for the master password of a new vault at the path (".tamberkeychain" is
// appended when missing), creates it and stores its path as the Location setting.
bool CreateKeychainWithPassword(QWidget* owner, TQlSettings& settings, TKeychain& vault,
                                const std::string& path);

// The path as the vault folder will be named: trailing "/" removed and
// ".tamberkeychain" appended unless the name already ends in it (any case).
std::string NormalizeKeychainPath(const std::string& path);

}  // namespace quillet
