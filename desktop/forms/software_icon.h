#pragma once

#include <QImage>
#include <QString>

#include <string>

namespace quillet {

// The limits of the executable reader: what one icon may weigh, how many
// directory entries a file may list.
constexpr int kMaxIconResourceBytes = 1024 * 1024;
constexpr int kMaxResourceEntries = 4096;

// The first icon of a Windows executable, at 16 x 16 with its alpha: the
// resource directory is walked to the first icon group, its entry nearest to
// 16 x 16 is taken and decoded in memory. Every offset and size is checked
// against the file; a file that is no executable, has no icon or is damaged
// raises EQuillet.
QImage ReadExecutableIcon(const QString& path);

// The icon of the file's type from the desktop theme (or the style's generic
// file icon), at 16 x 16.
QImage FileTypeIcon(const QString& path);

// The executable's own icon for a name ending in ".exe" (any case), else the
// icon of its type.
QImage SoftwareIconOf(const QString& path);

// Stores the image as the PNG at path: the new file is complete before it
// replaces the old one, so a failure keeps the old icon. Raises EQuillet.
void StoreIconFile(const std::string& path, const QImage& image);

}  // namespace quillet
