#include "desktop/forms/software_icon.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QSaveFile>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace quillet {
namespace {

constexpr int kIconSize = 16;
constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtGroupIcon = 14;
constexpr uint32_t kSubdirectory = 0x80000000u;

[[noreturn]] void Damaged() {
    throw EQuillet("The icon of this program cannot be read: the file is damaged or is no Windows program.");
}

// Reads pieces of a file, each checked against its size.
class TBoundedFile {
public:
    explicit TBoundedFile(const QString& path) : m_file(path) {
        if (!m_file.open(QIODevice::ReadOnly))
            throw EQuillet("The file cannot be opened: " + m_file.errorString().toStdString());
        m_size = static_cast<uint64_t>(m_file.size());
    }

    QByteArray Read(uint64_t offset, uint64_t length) {
        if (offset > m_size || length > m_size - offset || length > uint64_t(kMaxIconResourceBytes))
            Damaged();
        if (!m_file.seek(static_cast<qint64>(offset)))
            Damaged();
        QByteArray data = m_file.read(static_cast<qint64>(length));
        if (static_cast<uint64_t>(data.size()) != length)
            Damaged();
        return data;
    }
    uint16_t U16(uint64_t offset) {
        const QByteArray b = Read(offset, 2);
        return uint16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8);
    }
    uint32_t U32(uint64_t offset) {
        const QByteArray b = Read(offset, 4);
        return uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 |
               uint32_t(uint8_t(b[3])) << 24;
    }

private:
    QFile m_file;
    uint64_t m_size = 0;
};

struct TSection {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

class TResourceReader {
public:
    explicit TResourceReader(const QString& path) : m_file(path) {
        if (m_file.U16(0) != 0x5A4D)  // "MZ"
            Damaged();
        const uint64_t pe = m_file.U32(0x3C);
        if (m_file.U32(pe) != 0x00004550)  // "PE\0\0"
            Damaged();
        const uint16_t sectionCount = m_file.U16(pe + 6);
        const uint16_t optionalSize = m_file.U16(pe + 20);
        const uint64_t optional = pe + 24;
        const uint16_t magic = m_file.U16(optional);
        uint64_t directories = 0;
        uint64_t countAt = 0;
        if (magic == 0x10B) {
            countAt = optional + 92;
            directories = optional + 96;
        } else if (magic == 0x20B) {
            countAt = optional + 108;
            directories = optional + 112;
        } else {
            Damaged();
        }
        // The resource table is directory 2.
        if (m_file.U32(countAt) < 3 || directories + 3 * 8 > optional + optionalSize)
            throw EQuillet("This program has no icon.");
        m_resourceRva = m_file.U32(directories + 2 * 8);
        if (m_resourceRva == 0)
            throw EQuillet("This program has no icon.");
        if (sectionCount > 96)
            Damaged();
        const uint64_t table = optional + optionalSize;
        for (uint16_t i = 0; i < sectionCount; ++i) {
            const uint64_t at = table + uint64_t(i) * 40;
            m_sections.push_back(
                {m_file.U32(at + 12), m_file.U32(at + 8), m_file.U32(at + 16), m_file.U32(at + 20)});
        }
        m_resourceBase = Offset(m_resourceRva);
    }

    // The data of the first resource of the type (and the id, when given),
    // first language.
    std::optional<QByteArray> Find(uint32_t type, std::optional<uint32_t> id) {
        const auto typeDir = Entry(m_resourceBase, type);
        if (!typeDir)
            return std::nullopt;
        const auto nameDir = Entry(SubDirectory(*typeDir), id);
        if (!nameDir)
            return std::nullopt;
        const auto language = Entry(SubDirectory(*nameDir), std::nullopt);
        if (!language)
            return std::nullopt;
        // Three levels, then the data: a directory here is a loop or damage.
        if (*language & kSubdirectory)
            Damaged();
        const uint64_t data = m_resourceBase + *language;
        const uint32_t rva = m_file.U32(data);
        const uint32_t size = m_file.U32(data + 4);
        if (size == 0 || size > uint32_t(kMaxIconResourceBytes))
            Damaged();
        return m_file.Read(Offset(rva, size), size);
    }

private:
    // The file offset of an address of the image, with size bytes behind it in
    // the same section's stored data.
    uint64_t Offset(uint32_t rva, uint32_t size = 1) const {
        for (const TSection& s : m_sections) {
            const uint64_t length = s.rawSize;
            if (rva >= s.virtualAddress && uint64_t(rva) - s.virtualAddress + size <= length)
                return uint64_t(s.rawOffset) + (rva - s.virtualAddress);
        }
        Damaged();
    }

    uint64_t SubDirectory(uint32_t value) const {
        if (!(value & kSubdirectory))
            Damaged();
        return m_resourceBase + (value & ~kSubdirectory);
    }

    // The value of the directory's entry with the id (or its first entry).
    std::optional<uint32_t> Entry(uint64_t directory, std::optional<uint32_t> id) {
        const uint32_t named = m_file.U16(directory + 12);
        const uint32_t numbered = m_file.U16(directory + 14);
        m_entries += named + numbered;
        if (m_entries > kMaxResourceEntries)
            Damaged();
        for (uint32_t i = 0; i < named + numbered; ++i) {
            const uint64_t at = directory + 16 + uint64_t(i) * 8;
            const uint32_t name = m_file.U32(at);
            if (!id || (!(name & kSubdirectory) && name == *id))
                return m_file.U32(at + 4);
        }
        return std::nullopt;
    }

    TBoundedFile m_file;
    std::vector<TSection> m_sections;
    uint32_t m_resourceRva = 0;
    uint64_t m_resourceBase = 0;
    int m_entries = 0;
};

QImage AtIconSize(const QImage& image) {
    QImage canvas(kIconSize, kIconSize, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, kIconSize, kIconSize), image);
    return canvas;
}

}  // namespace

QImage ReadExecutableIcon(const QString& path) {
    TResourceReader reader(path);
    const std::optional<QByteArray> group = reader.Find(kRtGroupIcon, std::nullopt);
    if (!group)
        throw EQuillet("This program has no icon.");
    if (group->size() < 6)
        Damaged();
    const auto u8 = [&](int at) { return uint8_t((*group)[at]); };
    const auto u16 = [&](int at) { return uint16_t(u8(at) | u8(at + 1) << 8); };
    const int count = u16(4);
    if (count == 0 || 6 + count * 14 > group->size())
        Damaged();
    // The entry nearest to the small size, the richest colours among equals.
    int best = -1;
    int bestDistance = 0;
    int bestBits = 0;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + i * 14;
        const int width = u8(at) ? u8(at) : 256;
        const int bits = u16(at + 6);
        const int distance = std::abs(width - kIconSize);
        if (best < 0 || distance < bestDistance || (distance == bestDistance && bits > bestBits)) {
            best = i;
            bestDistance = distance;
            bestBits = bits;
        }
    }
    const int at = 6 + best * 14;
    const std::optional<QByteArray> icon = reader.Find(kRtIcon, u16(at + 12));
    if (!icon)
        Damaged();
    QImage image;
    if (icon->startsWith("\x89PNG")) {
        image.loadFromData(*icon, "PNG");
    } else {
        // One icon file in memory: its header, the one entry, the resource.
        QByteArray file;
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        const auto put16 = [&](uint16_t v) { buffer.putChar(char(v & 0xFF)), buffer.putChar(char(v >> 8)); };
        const auto put32 = [&](uint32_t v) {
            put16(uint16_t(v & 0xFFFF));
            put16(uint16_t(v >> 16));
        };
        put16(0);
        put16(1);
        put16(1);
        buffer.write(group->constData() + at, 8);  // size, colours, planes, bits
        put32(uint32_t(icon->size()));
        put32(22);
        buffer.write(*icon);
        image.loadFromData(file, "ICO");
    }
    if (image.isNull() || image.width() > 256 || image.height() > 256)
        Damaged();
    return AtIconSize(image.convertToFormat(QImage::Format_ARGB32));
}

QImage FileTypeIcon(const QString& path) {
    const QFileInfo info(path);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (icon.isNull())
        icon = QFileIconProvider().icon(info);
    const QPixmap pixmap = icon.pixmap(kIconSize, kIconSize);
    if (pixmap.isNull())
        throw EQuillet("There is no icon for this kind of file.");
    return AtIconSize(pixmap.toImage());
}

QImage SoftwareIconOf(const QString& path) {
    if (platform::EndsWithTextUnicodeFolded(path, QStringLiteral(".exe")))
        return ReadExecutableIcon(path);
    return FileTypeIcon(path);
}

void StoreIconFile(const std::string& path, const QImage& image) {
    const QString target = QString::fromStdString(path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw EQuillet("The folder of the icon cannot be made.");
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        throw EQuillet("The icon cannot be saved: " + file.errorString().toStdString());
}

}  // namespace quillet
