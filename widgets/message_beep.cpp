#include "widgets/message_beep.h"

#include <QApplication>
#include <utility>

namespace quillet {

namespace {

std::function<void(TBeepType)>& Installed() {
    static std::function<void(TBeepType)> beep;
    return beep;
}

}  // namespace

void MessageBeep(TBeepType type) {
    if (Installed())
        Installed()(type);
    else
        QApplication::beep();  // the desktop has one bell for both kinds
}

void TQlDesktopBeep::Beep(TBeepType /*type*/) {
    QApplication::beep();
}

TScopedBeep::TScopedBeep(std::function<void(TBeepType)> beep) : m_previous(std::move(Installed())) {
    Installed() = std::move(beep);
}

TScopedBeep::~TScopedBeep() {
    Installed() = std::move(m_previous);
}

}  // namespace quillet
