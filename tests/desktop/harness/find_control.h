#pragma once

#include <QAction>
#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

namespace quillet::test {

// The one descendant of root of type T with this object name. Tests reach a
// window's controls this way, as a user finds them, never through its members;
// a missing or ambiguous name fails the test with the name in the message.
template <typename T>
T* Control(const QObject& root, const QString& name) {
    const QList<T*> found = root.findChildren<T*>(name);
    if (found.size() != 1)
        throw std::runtime_error(
            std::string(found.isEmpty() ? "no control named " : "several controls named ") +
            name.toStdString() + " in " + root.objectName().toStdString());
    return found.front();
}

template <typename T>
T* Control(const QObject& root, const char* name) {
    return Control<T>(root, QString::fromLatin1(name));
}

// The one descendant of root of type T whatever its name (an editor a view
// opens, say); none or several fail the test with the type's name.
template <typename T>
T* Control(const QObject& root) {
    const QList<T*> found = root.findChildren<T*>();
    if (found.size() != 1)
        throw std::runtime_error(std::string(found.isEmpty() ? "no " : "several ") +
                                 T::staticMetaObject.className() + " in " + root.objectName().toStdString());
    return found.front();
}

// Whether root has a descendant of type T with this name (any name when
// null): for the tests that check a control is left out.
template <typename T>
bool HasControl(const QObject& root, const QString& name = QString()) {
    return !root.findChildren<T*>(name).isEmpty();
}

inline QAction* Action(const QObject& root, const char* name) {
    return Control<QAction>(root, name);
}

}  // namespace quillet::test
