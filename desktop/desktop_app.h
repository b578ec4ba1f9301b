#pragma once

class QApplication;

namespace quillet {

// What every run of the desktop program sets up before its first window: the
// program's names and its look. The tests' application fixture calls it too, so
// the forms they drive look as they do for a user.
void InitDesktopApplication(QApplication& app);

}  // namespace quillet
