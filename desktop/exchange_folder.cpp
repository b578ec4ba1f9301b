#include "desktop/exchange_folder.h"

#include <QDir>
#include <QFileInfo>

#include "vault/files/file_procs.h"

namespace quillet {

TQlExchangeFolder::TQlExchangeFolder(const std::string& documents)
    : m_documents(QString::fromStdString(documents.empty() ? GetDocumentsFolder() : documents)) {}

QString TQlExchangeFolder::Start() const {
    // A folder that has gone since is passed over, so the dialog never opens on nothing.
    for (const QString& folder : {m_last, m_documents})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return QDir(folder).absolutePath();
    return QDir::homePath();
}

void TQlExchangeFolder::Used(const QString& file) {
    const QFileInfo info(file);
    if (info.isAbsolute())
        m_last = info.absolutePath();
}

}  // namespace quillet
