#pragma once

#include <memory>
#include <string>

#include <QObject>

#include "vault/files/file_cache.h"
#include "vault/net/thumbs.h"

namespace quillet {

class TImageList;

// Hands the stored site icons to the list views: each icon file is added to the
// image list once per version of the file. Used on the user-interface thread.
class TQlThumbs : public QObject, public IQlThumbs {
public:
    // The owner frees the service. The image list is shared with whoever shows
    // it; once it is freed the service forgets it and gives the default index.
    TQlThumbs(QObject* owner, int defaultImageIndex, std::shared_ptr<TImageList> images);

    // The index of the item's stored icon in the image list, or the default
    // index when there is none, or it is no PNG of the list's size.
    int GetImageIndex(const std::string& vaultFolder, const std::string& itemId) override;

    int DefaultImageIndex() const { return m_defaultImageIndex; }
    size_t CachedCount() const { return m_cache.Count(); }

private:
    int AddIcon(TImageList& images, const std::string& path);

    int m_defaultImageIndex;
    std::weak_ptr<TImageList> m_images;
    TQlFileCache m_cache;  // image index by icon-file path
};

}  // namespace quillet
