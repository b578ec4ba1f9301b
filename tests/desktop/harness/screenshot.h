#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace quillet::test {

// Saves the widget as DIR/name.png when QUILLET_SCREENSHOTS=DIR is set, so a
// person can look at the forms a test run showed; true when saved.
inline bool SaveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOTS");
    if (dir.isEmpty() || !widget)
        return false;
    QDir().mkpath(dir);
    return widget->grab().save(QDir(dir).filePath(name + ".png"), "PNG");
}

}  // namespace quillet::test
