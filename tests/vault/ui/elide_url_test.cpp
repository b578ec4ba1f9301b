#include "vault/ui/elide_url.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QStringList>

#include "tests/support/qt_print.h"

namespace quillet {
namespace {

QFontMetrics Metrics() {
    QFont font("DejaVu Sans Mono");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    return QFontMetrics(font);
}

TEST(ElideURL, GivesWayFolderByFolderThenHeadFromTheLeft) {
    const QFontMetrics m = Metrics();
    const QString url = "http://www.example.com/first/second/page.html";
    const QStringList steps = {"http://.../first/second/page.html", "http://.../second/page.html",
                               "http://.../page.html", "http://page.html", "page.html"};
    // Each width is the one that the step just fits: every step comes out in turn.
    for (const QString& want : steps)
        EXPECT_EQ(ElideURL(url, m, m.horizontalAdvance(want)), want);
    // One pixel short of a step gives the next.
    for (int i = 0; i + 1 < steps.size(); ++i)
        EXPECT_EQ(ElideURL(url, m, m.horizontalAdvance(steps[i]) - 1), steps[i + 1]);
}

TEST(ElideURL, KeepsWhatFitsOrCannotShrink) {
    const QFontMetrics m = Metrics();
    const QString url = "https://example.com/a/b";
    EXPECT_EQ(ElideURL(url, m, m.horizontalAdvance(url)), url);
    EXPECT_EQ(ElideURL("page.html", m, 1), "page.html");  // nothing before the last component
    EXPECT_EQ(ElideURL(url, m, 0), "b");                  // the last component stays even when too wide
    EXPECT_EQ(ElideURL("", m, 0), "");
}

TEST(ElideURL, HandlesPathsWithoutAHostPart) {
    const QFontMetrics m = Metrics();
    // No "//": the folders shrink, then the leading "/" part goes.
    const QString path = "/alpha/beta/c.txt";
    for (const QString want : {"/.../beta/c.txt", "/.../c.txt", "/c.txt"})
        EXPECT_EQ(ElideURL(path, m, m.horizontalAdvance(want)), want);
    EXPECT_EQ(ElideURL(path, m, 1), "c.txt");
    // ".../" can be wider than the folder it stands for: shrinking goes on until it fits.
    EXPECT_EQ(ElideURL("/a/b/c.txt", m, m.horizontalAdvance("/a/b/c.tx")), "/c.txt");
    EXPECT_EQ(ElideURL("mailto:someone@example.com", m, 1), "someone@example.com");
}

}  // namespace
}  // namespace quillet
