#pragma once

#include <QString>

namespace quillet {

// The names the windows give the program, the vault and its folder.
inline const QString kAppTitle = QStringLiteral("Quillet");
inline const QString kVaultName = QStringLiteral("Quillet Data");
inline const QString kVaultFolderName = QStringLiteral("Quillet Data Folder");

}  // namespace quillet
