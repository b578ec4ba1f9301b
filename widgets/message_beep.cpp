#include "widgets/message_beep.h"

#include <QApplication>

namespace quillet {

void TQlDesktopBeep::Beep(TBeepType /*type*/) {
    QApplication::beep();  // the desktop has one bell for both kinds
}

}  // namespace quillet
