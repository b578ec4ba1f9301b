#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/folder_watch.h"

namespace quillet {

// Kinds of change the watch reports (TNotifyFilters is a set of them).
enum TNotifyFilter : unsigned {
    nfFileName = platform::FolderWatch::FileName,
    nfDirName = platform::FolderWatch::FolderName,
    nfAttributes = platform::FolderWatch::Attributes,
    nfSize = platform::FolderWatch::Size,
    nfLastWrite = platform::FolderWatch::LastWrite,
    nfSecurity = platform::FolderWatch::Security,
};
using TNotifyFilters = unsigned;

// The desktop program's watch on the open vault's data/default folder: other
// processes' saves reach the user-interface thread as FolderChanged (and
// OnChange), a burst of them once. The program's own saves, handed the watch,
// pause it (SaveTextFile, DeleteFileUnwatched). The program's set-up makes it.
class TDirectoryWatch : public QObject {
    Q_OBJECT
public:
    explicit TDirectoryWatch(QObject* parent = nullptr);
    ~TDirectoryWatch() override;

    // Stores the set; a running watch restarts with it.
    void SetNotifyFilter(TNotifyFilters filter);
    TNotifyFilters NotifyFilter() const { return m_filter; }

    // A "/" is appended when missing. Taken only when it differs and exists (a
    // running watch moves to it); a missing folder is ignored. An empty text
    // stops the watch and clears the folder.
    void SetFolder(const std::string& folder);
    const std::string& Folder() const { return m_folder; }

    // Starting takes effect only when the folder exists.
    void SetActive(bool active);
    bool Active() const { return m_active; }

    std::function<void(TDirectoryWatch&)> OnChange;

signals:
    void FolderChanged();

private:
    std::unique_ptr<platform::FolderWatch> m_watch;
    TNotifyFilters m_filter = nfFileName | nfDirName | nfLastWrite;
    std::string m_folder = "/";
    bool m_active = false;
};

}  // namespace quillet
