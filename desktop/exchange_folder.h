#pragma once

#include <string>

#include <QString>

namespace quillet {

// Where the import and export file dialogs start: the folder of the last file
// imported or exported in this run, else the person's documents folder (the
// home folder when there is none). Left to itself a file dialog opens wherever
// the last one of any kind was, a program's folder say.
class TQlExchangeFolder {
public:
    // documents: the documents folder; empty for the desktop's own.
    explicit TQlExchangeFolder(const std::string& documents = {});

    QString Start() const;
    // A file was imported from or exported to: its folder comes first next time.
    void Used(const QString& file);

private:
    QString m_documents;
    QString m_last;
};

}  // namespace quillet
