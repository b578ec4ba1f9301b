/*
 * Wraps the platform folder watch in a QObject: each platform change is reported first as the
 * FolderChanged signal, then to OnChange. The filter, the folder and the running state are kept
 * here so that a restart can reapply them.
 */
#include "vault/files/directory_watch.h"

#include "vault/files/tw_file.h"

namespace quillet {

TDirectoryWatch::TDirectoryWatch(QObject* parent) : QObject(parent), m_watch(platform::CreateFolderWatch()) {
    // OnChange is checked at each report, so it may be set or cleared after construction.
    m_watch->OnChange = [this] {
        emit FolderChanged();
        if (OnChange)
            OnChange(*this);
    };
}

TDirectoryWatch::~TDirectoryWatch() = default;

void TDirectoryWatch::SetNotifyFilter(TNotifyFilters filter) {
    if (filter == m_filter)
        return;
    m_filter = filter;
    // Stopping and starting again makes the platform watch take the new filter.
    if (m_active) {
        SetActive(false);
        SetActive(true);
    }
}

void TDirectoryWatch::SetFolder(const std::string& folder) {
    if (folder.empty()) {
        SetActive(false);
        m_folder.clear();
        return;
    }
    const std::string withSlash = folder.back() == '/' ? folder : folder + "/";
    if (withSlash == m_folder || !IsDirectory(withSlash))
        return;
    m_folder = withSlash;
    m_watch->SetFolder(m_folder);
}

void TDirectoryWatch::SetActive(bool active) {
    if (active == m_active)
        return;
    if (!active) {
        m_watch->Stop();
        m_active = false;
        return;
    }
    if (m_folder.empty() || !IsDirectory(m_folder))
        return;
    m_watch->SetChanges(m_filter);
    m_watch->SetFolder(m_folder);
    // m_active follows Start's result, so a failed start leaves the watch inactive.
    m_active = m_watch->Start();
}

}  // namespace quillet
