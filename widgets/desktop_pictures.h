#pragma once

#include <QPixmap>

namespace quillet {

// The program's pictures, compiled in (drawn by resources/make_pictures.py).
QPixmap AppIconPicture();     // "AAA_APP_ICON", 32 x 32
QPixmap ErrorSmallPicture();  // the error mark laid over the icon, 14 x 14
QPixmap CroppedSmallPicture();
QPixmap WelcomePicture();  // the About picture, 400 x 249

}  // namespace quillet
