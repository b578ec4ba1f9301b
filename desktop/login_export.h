#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "platform/crypt2.h"

class QWidget;

namespace quillet {

class IQlAutoLock;
class IQlBeep;
class IQlDialogs;
class TKeychain;
class TQlItem;
class TQlLogin;
class TQlExchangeFolder;
class TQlSystemCategory;

// The export file of File > Export: 8-bit text without a byte-order mark. The
// header "title notes username password url" comes first, unquoted; then, for
// each login, CR LF and its title, notes, user name, password and full location,
// each converted to UTF-8, its double quotes doubled and enclosed in double
// quotes. Tabs, CR and LF inside values stay as they are. The file ends without
// a line break: n logins give n + 1 lines.

// One value as the file writes it.
std::string QuoteExportValue(const std::u16string& value);

// The file's text for the logins, in their order, fields separated by the
// separator. onItem(i) is called before the i-th login (from 1) is read. Each
// login's secure part is decrypted for its record and released afterwards,
// also when reading it fails (then the exception passes on).
platform::crypt2::SecretUtf8 ExportLoginsText(const std::vector<TQlLogin*>& logins, char separator,
                                              const std::function<void(int)>& onItem = {});

// Writes the text to the file in one go, as a new file of mode 0600 that
// replaces the old one only once it is complete. Raises EQuillet; the old
// file, or none, is left then.
void WriteExportFile(const std::string& path, std::string_view text);

// The export: the logins among the items, in their order (other items are left
// out), to a file the user picks in the save dialog, with a progress window
// while the records are built and an information box with the count at the end.
// The auto-lock is held off throughout; decrypted parts and the file's text
// are released on every path. A failure (a locked vault, say) writes nothing
// and shows the error box. The save dialog and the boxes show through dialogs.
// The dialog starts in folder's start (the documents folder without one),
// which then remembers the file. The number of logins written; 0 when nothing was.
int ExportLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, const std::vector<TQlItem*>& items,
                 IQlAutoLock& autoLock, char separator = '\t',
                 const QString& defaultExt = QStringLiteral("txt"), TQlExchangeFolder* folder = nullptr);

// File > Export > "All Logins...": available while the vault is unlocked and
// the Logins list holds an item (its kept count); exports every login of the
// list reloaded without the find filter.
bool CanExportAll(const TKeychain& keychain, TQlSystemCategory& logins);
int ExportAllLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, TQlSystemCategory& logins,
                    IQlAutoLock& autoLock, TQlExchangeFolder* folder = nullptr);

// File > Export > "Selected Logins...": available when a selected item is a
// login; exports the selected logins in row order.
bool CanExportSelection(const std::vector<TQlItem*>& selected);
int ExportSelectedLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep,
                         const std::vector<TQlItem*>& selected, IQlAutoLock& autoLock,
                         TQlExchangeFolder* folder = nullptr);

}  // namespace quillet
