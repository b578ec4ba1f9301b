#include "vault/ui/select_folder.h"

#include <QDir>

#include "vault/ui/ql_dialogs.h"

namespace quillet {

bool SelectFolder(IQlDialogs& dialogs, QWidget* owner, const QString& title, QString& folder) {
    QString chosen = folder;
    if (chosen.size() > 1 && chosen.endsWith(u'/'))
        chosen.chop(1);
    if (chosen.isEmpty())
        chosen = QDir::currentPath();
    if (!dialogs.SelectFolder(owner, title, chosen))
        return false;
    folder = chosen;
    return true;
}

}  // namespace quillet
