#pragma once

#include <functional>
#include <string>

#include "desktop/forms/import_question_dlg.h"
#include "desktop/import_readers.h"

class QWidget;

namespace quillet {

class IQlAutoLock;
class IQlBeep;
class IQlDialogs;
class TKeychain;
class TQlCategories;
class TQlExchangeFolder;

// Stores the record as a new login of the unlocked vault, in the top-level
// folder of its folder name (compared ignoring case; made when missing). The
// login is filled in completely, attachments included, before its index row
// is stored; when any step fails its file, attachments and row go again and
// the result is false. Never raises for a login that cannot be stored.
bool ImportLogin(TKeychain& keychain, TQlCategories& categories, const TQlImportNode& node);

// Asks about one record; the default shows TFrmImportQuestion.
using TImportAsk = std::function<TImportAnswer(QWidget* owner, const TQlImportNode& node)>;

// File > Import: the user picks a file and, for delimited text, the columns'
// roles; each record with a title is offered with the question and stored when
// accepted; an information box gives the count at the end. The auto-lock is
// held off and the folder watch paused throughout. A file that cannot be read
// is shown in the error box and imports nothing. The number of logins
// imported; -1 when the user cancelled before the records were read or the
// file could not be read. The file dialog and the boxes show through dialogs;
// the file dialog starts in folder's start (the documents folder without one),
// which then remembers the file.
int ImportLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, TKeychain& keychain,
                 TQlCategories& categories, IQlAutoLock& autoLock, const TImportAsk& ask = {},
                 TQlExchangeFolder* folder = nullptr);

}  // namespace quillet
