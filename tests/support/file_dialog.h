#pragma once

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QString>

namespace quillet::test {

// Chooses the file in a Qt file dialog as a person does, typing its name:
// selectFile leaves a name box that has the keyboard as it is, and the
// keyboard comes with the window's activation at a moment the system picks.
inline void ChooseFile(QFileDialog* dialog, const QString& path) {
    dialog->selectFile(path);  // its folder
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
        name->setText(QFileInfo(path).fileName());
}

}  // namespace quillet::test
