#include "vault/ui/elide_url.h"

#include <QFontMetrics>
#include <algorithm>

namespace quillet {
namespace {

const QString kEllipsis = QStringLiteral(".../");

// Drops the first folder of the middle part, leaving ".../" in its place.
QString DropFirstFolder(QString middle) {
    if (middle == u"/")
        return {};
    QString lead;
    if (middle.startsWith(u'/')) {
        lead = QStringLiteral("/");
        middle.remove(0, 1);
    }
    if (middle.startsWith(u'.'))  // an earlier ".../"
        middle.remove(0, kEllipsis.size());
    const auto slash = middle.indexOf(u'/');
    middle = slash < 0 ? QString() : kEllipsis + middle.mid(slash + 1);
    return lead + middle;
}

}  // namespace

QString ElideURL(const QString& url, const QFontMetrics& metrics, int width) {
    const auto tailStart = std::max(url.lastIndexOf(u'/'), url.lastIndexOf(u':')) + 1;
    const QString tail = url.mid(tailStart);
    QString middle = url.left(tailStart);
    QString head;
    if (const auto slashes = url.indexOf(QStringLiteral("//")); slashes >= 0) {
        head = url.left(slashes + 2);
        middle = middle.mid(head.size());
    }
    QString result = url;
    while ((!head.isEmpty() || !middle.isEmpty()) && metrics.horizontalAdvance(result) > width) {
        if (middle == kEllipsis)
            middle.clear();
        else if (!middle.isEmpty())
            middle = DropFirstFolder(middle);
        else
            head.clear();
        result = head + middle + tail;
    }
    return result;
}

}  // namespace quillet
