#pragma once

#include <QAction>
#include <QList>
#include <QObject>
#include <stdexcept>
#include <string>

namespace quillet::test {

// The one descendant of root of type T with this object name. Tests reach a
// window's controls this way, as a user finds them, never through its members;
// a missing or ambiguous name fails the test with the name in the message.
template <typename T>
T* Control(const QObject& root, const char* name) {
    const QList<T*> found = root.findChildren<T*>(QString::fromLatin1(name));
    if (found.size() != 1)
        throw std::runtime_error(
            std::string(found.isEmpty() ? "no control named " : "several controls named ") + name + " in " +
            root.objectName().toStdString());
    return found.front();
}

inline QAction* Action(const QObject& root, const char* name) {
    return Control<QAction>(root, name);
}

}  // namespace quillet::test
