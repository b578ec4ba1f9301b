#include "desktop/desktop_app.h"

#include <QApplication>
#include <QStyleFactory>

namespace quillet {

void InitDesktopApplication(QApplication& app) {
    QApplication::setApplicationName("TamberQuillet");
    QApplication::setOrganizationName("Tamberworks");
    // One look on every desktop: the forms are laid out for it.
    if (QStyle* style = QStyleFactory::create("Fusion"))
        app.setStyle(style);
}

}  // namespace quillet
