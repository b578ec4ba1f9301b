#include "widgets/desktop_pictures.h"

#include <QString>

// Outside any namespace, as resource registration requires.
static bool RegisterDesktopPictures() {
    Q_INIT_RESOURCE(desktop_pictures);
    return true;
}

namespace quillet {

namespace {

QPixmap Picture(const char* name) {
    // A static library may leave its resources unregistered until named.
    static const bool registered = RegisterDesktopPictures();
    (void)registered;
    return QPixmap(QStringLiteral(":/") + QLatin1String(name));
}

}  // namespace

QPixmap AppIconPicture() {
    return Picture("AAA_APP_ICON");
}
QPixmap ErrorSmallPicture() {
    return Picture("ErrorSmall");
}
QPixmap CroppedSmallPicture() {
    return Picture("CroppedSmall");
}
QPixmap WelcomePicture() {
    return Picture("Welcome");
}

}  // namespace quillet
