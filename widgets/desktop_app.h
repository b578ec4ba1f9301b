#pragma once

class QApplication;
class QWidget;

namespace quillet {

// What every run of the desktop program sets up before its first window: the
// program's names and its look. The tests' application fixture calls it too, so
// the forms they drive look as they do for a user.
void InitDesktopApplication(QApplication& app);

// Gives the keyboard back to the window that opened a dialog once the dialog
// has closed, unless another window of ours took it meanwhile. Left to the
// window manager, it may go to another program's window. Dialogs with a parent
// get this by themselves; an unowned one calls it with the window that was
// active when it opened. Nothing happens when the closed dialog shows again.
void ReturnKeyboardTo(QWidget* opener, QWidget* closed = nullptr);

}  // namespace quillet
