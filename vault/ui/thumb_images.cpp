#include "vault/ui/thumb_images.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include "vault/ui/images.h"

namespace quillet {
namespace {

// Stored icons are a few hundred bytes; anything far larger is no icon of ours.
constexpr qint64 kMaxIconFile = 1024 * 1024;

}  // namespace

TQlThumbs::TQlThumbs(QObject* owner, int defaultImageIndex, std::shared_ptr<TImageList> images)
    : QObject(owner), m_defaultImageIndex(defaultImageIndex), m_images(std::move(images)) {}

int TQlThumbs::GetImageIndex(const std::string& vaultFolder, const std::string& itemId) {
    const std::shared_ptr<TImageList> images = m_images.lock();
    if (!images) {
        m_cache.Clear();
        return m_defaultImageIndex;
    }
    const std::string path = ThumbFileName(vaultFolder, itemId);
    if (path.empty() || !GetFileStamp(path).Valid())
        return m_defaultImageIndex;
    if (const TQlCacheValue* cached = m_cache.Lookup(path))
        if (const int* index = std::get_if<int>(cached))
            return *index;

    // A file that cannot be shown keeps the default until it changes.
    m_cache.Store(path, m_defaultImageIndex);
    const int index = AddIcon(*images, path);
    if (index >= 0)
        m_cache.Store(path, index);
    return index >= 0 ? index : m_defaultImageIndex;
}

int TQlThumbs::AddIcon(TImageList& images, const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.read(kMaxIconFile);
    if (bytes.size() < 8 || !bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
        return -1;

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    const QSize listSize(images.Width(), images.Height());
    // The header tells the size; an icon of another size is never decoded.
    if (reader.size() != listSize)
        return -1;
    const QImage png = reader.read();
    if (png.isNull() || png.size() != listSize)
        return -1;

    const QImage bitmap = CreateBitmap32FromPng(png);
    if (png.hasAlphaChannel())
        return images.Add(bitmap);
    // An opaque icon drawn on white: white corners mean white is its background.
    const QRgb white = qRgb(255, 255, 255);
    const QRgb bottomLeft = bitmap.pixel(0, bitmap.height() - 1);
    const QRgb topLeft = bitmap.pixel(0, 0);
    if (bottomLeft != white && topLeft != white)
        return images.Add(bitmap);
    return images.AddMasked(bitmap, white);
}

}  // namespace quillet
