#pragma once

#include <QPushButton>
#include <QString>

namespace quillet {

// A control with its component name, so tests and styles find it.
template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

inline QPushButton* MakeButton(const QString& text, const char* name) {
    return Named(new QPushButton(text), name);
}

}  // namespace quillet
