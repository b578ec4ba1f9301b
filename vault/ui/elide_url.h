#pragma once

#include <QString>

class QFontMetrics;

namespace quillet {

// Shortens a web address to fit the width in the font: folders after the host
// give way to ".../" one by one from the left, then ".../" itself, then the
// scheme and host, leaving the last component. An address that fits, or that
// has nothing before its last component, comes back whole.
QString ElideURL(const QString& url, const QFontMetrics& metrics, int width);

}  // namespace quillet
