#include "vault/ui/images.h"

#include <map>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

namespace quillet {
namespace {

QImage Opaque32(const QImage& png) {
    QImage bitmap = png.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x)
            line[x] |= 0xFF000000u;
    }
    return bitmap;
}

void MaskColour(QImage& image, QRgb mask) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == mask)
                line[x] = 0;
    }
}

}  // namespace

void ApplyPngAlpha(QImage& bitmap, const QImage& png) {
    if (!png.hasAlphaChannel())
        return;
    if (bitmap.format() != QImage::Format_ARGB32)
        bitmap = bitmap.convertToFormat(QImage::Format_ARGB32);
    // The reader turns a transparent colour and a palette's alpha into per-pixel alpha,
    // so all three kinds of PNG transparency arrive here the same way.
    const QImage alpha = png.convertToFormat(QImage::Format_ARGB32);
    const int width = qMin(bitmap.width(), alpha.width());
    const int height = qMin(bitmap.height(), alpha.height());
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        const auto* from = reinterpret_cast<const QRgb*>(alpha.constScanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = (line[x] & 0x00FFFFFFu) | (from[x] & 0xFF000000u);
    }
}

void PngToBitmap32(const QImage& png, QImage& bitmap) {
    bitmap = Opaque32(png);
    ApplyPngAlpha(bitmap, png);
}

QImage CreateBitmap32FromPng(const QImage& png) {
    QImage bitmap;
    PngToBitmap32(png, bitmap);
    return bitmap;
}

void Bitmap32ToBitmap(const QImage& source, QImage& target, int width, int height) {
    if (source.size() == QSize(width, height)) {
        target = source.convertToFormat(QImage::Format_ARGB32);
        return;
    }
    target = QImage(width, height, QImage::Format_ARGB32);
    target.fill(Qt::transparent);
    if (source.isNull() || width <= 0 || height <= 0)
        return;
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, width, height), source);
}

QImage CreateBitmapFromBitmap32(const QImage& source, int width, int height) {
    QImage target;
    Bitmap32ToBitmap(source, target, width, height);
    return target;
}

QImage CreateBitmapFromPng(const QImage& png, int width, int height) {
    return CreateBitmapFromBitmap32(CreateBitmap32FromPng(png), width, height);
}

QImage LoadPngResource(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QFile file(QStringLiteral(":/rcdata/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QImage::fromData(file.readAll(), "PNG");
}

QRgb GreyColor(QRgb colour, QRgb mask) {
    if ((colour & 0x00FFFFFFu) == (mask & 0x00FFFFFFu))
        return colour;
    const int sum = qRed(colour) + qGreen(colour) + qBlue(colour);
    const int mean = (sum + 1) / 3;  // a third is never half-way, so this is rounding
    const int g = mean / 2 + 96;
    return qRgba(g, g, g, qAlpha(colour));
}

void GreyBitmap(QImage& bitmap, QRgb mask) {
    if (bitmap.format() != QImage::Format_ARGB32 && bitmap.format() != QImage::Format_RGB32)
        bitmap =
            bitmap.convertToFormat(bitmap.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x)
            line[x] = GreyColor(line[x], mask);
    }
}

TImageList::TImageList(int width, int height) : m_width(width), m_height(height) {}

TImageList::~TImageList() = default;

QImage TImageList::Image(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return m_images[static_cast<size_t>(index)];
}

int TImageList::Add(const QImage& image) {
    if (image.isNull())
        return -1;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int first = Count();
    const int pieces = qMax(1, argb.width() / m_width);
    for (int i = 0; i < pieces; ++i)
        m_images.push_back(argb.copy(i * m_width, 0, m_width, m_height));
    return first;
}

int TImageList::AddMasked(const QImage& image, QRgb mask) {
    if (image.isNull())
        return -1;
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    MaskColour(argb, mask);
    return Add(argb);
}

int TImageList::AddPngResource(const QString& name, bool scale) {
    const QImage png = LoadPngResource(name);
    if (png.isNull())
        return -1;
    if (scale) {
        const QImage bitmap = CreateBitmapFromPng(png, m_width, m_height);
        return AddMasked(bitmap, bitmap.pixel(0, bitmap.height() - 1));
    }
    const QImage bitmap = CreateBitmap32FromPng(png);
    // A PNG with transparency brings its own mask; an opaque one is masked by its corner.
    if (png.hasAlphaChannel())
        return Add(bitmap);
    return AddMasked(bitmap, bitmap.pixel(0, 0));
}

void TImageList::Clear() {
    m_images.clear();
}

const TImageList& TImageList::GetDisabledImages() {
    if (!m_disabled) {
        auto grey = std::make_unique<TImageList>(m_width, m_height);
        const QRgb white = qRgb(255, 255, 255);
        for (const QImage& image : m_images) {
            QImage canvas(m_width, m_height, QImage::Format_RGB32);
            canvas.fill(white);
            {
                QPainter painter(&canvas);
                painter.drawImage(0, 0, image);
            }
            GreyBitmap(canvas, white);
            grey->AddMasked(canvas, white);
        }
        m_disabled = std::move(grey);
    }
    return *m_disabled;
}

void TImageList::Draw(QPainter& painter, int x, int y, int index, bool enabled) {
    const QImage image = enabled ? Image(index) : GetDisabledImages().Image(index);
    if (!image.isNull())
        painter.drawImage(x, y, image);
}

QIcon TImageList::Icon(int index) {
    QIcon icon;
    const QImage image = Image(index);
    if (image.isNull())
        return icon;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
    const QImage grey = GetDisabledImages().Image(index);
    if (!grey.isNull())
        icon.addPixmap(QPixmap::fromImage(grey), QIcon::Disabled);
    return icon;
}

namespace {

struct SystemImages {
    TImageList large{32, 32};
    TImageList small{16, 16};
    std::map<QString, int> indexOfType;
};

SystemImages& TheSystemImages() {
    static SystemImages images;
    return images;
}

// Without a desktop session nothing names an icon theme or where themes live; the
// installed Adwaita theme in the system's data folders serves then.
void EnsureIconTheme() {
    if (!QIcon::themeName().isEmpty())
        return;
    QStringList paths = QIcon::themeSearchPaths();
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!paths.contains(dir + QStringLiteral("/icons")))
            paths << dir + QStringLiteral("/icons");
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon IconOfType(const QMimeType& type) {
    EnsureIconTheme();
    for (const QString& name : {type.iconName(), type.genericIconName(),
                                QStringLiteral("application-x-generic"), QStringLiteral("text-x-generic")}) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            return icon;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return {};
}

int AddTypeIcon(SystemImages& images, const QIcon& icon) {
    auto imageOf = [&icon](int size) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        if (!icon.isNull()) {
            QPainter painter(&image);
            icon.paint(&painter, QRect(0, 0, size, size));
        }
        return image;
    };
    const int index = images.large.Add(imageOf(32));
    images.small.Add(imageOf(16));
    return index;
}

}  // namespace

TImageList& GetLargeSystemImages() {
    return TheSystemImages().large;
}

TImageList& GetSmallSystemImages() {
    return TheSystemImages().small;
}

int GetFileIconIndex(const QString& fileName) {
    // Only the extension decides, matched without regard to case, and nothing is read from disk.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    static QMimeDatabase db;
    const QMimeType type =
        db.mimeTypeForFile(suffix.isEmpty() ? QStringLiteral("file") : QStringLiteral("file.") + suffix,
                           QMimeDatabase::MatchExtension);
    SystemImages& images = TheSystemImages();
    const auto found = images.indexOfType.find(type.name());
    if (found != images.indexOfType.end())
        return found->second;
    const int index = AddTypeIcon(images, IconOfType(type));
    images.indexOfType.emplace(type.name(), index);
    return index;
}

}  // namespace quillet
