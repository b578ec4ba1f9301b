#pragma once

#include <QString>

class QWidget;

namespace quillet {

class IQlDialogs;

// Asks for a folder through dialogs, opening on the given one, or on the
// current folder when it is empty; a trailing "/" is ignored. True on OK, with
// folder set to the chosen one; on cancel folder stays as it was.
bool SelectFolder(IQlDialogs& dialogs, QWidget* owner, const QString& title, QString& folder);

}  // namespace quillet
