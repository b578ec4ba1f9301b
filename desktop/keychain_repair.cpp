#include "desktop/keychain_repair.h"

#include <QString>
#include <QStringList>

#include "desktop/forms/error_dlg.h"
#include "platform/errors.h"
#include "vault/keychain.h"
#include "vault/keychain_keys.h"
#include "vault/keychain_repair.h"
#include "vault/tw_file.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

constexpr int kShownProblems = 20;

const QString kDataName = QStringLiteral("Quillet Data");

QString ReportText(const TKeychainRepairResult& result) {
    if (result.Problems.empty()) {
        const QString text =
            result.Changed
                ? QStringLiteral("Your %1 is healthy.\r\n\r\nThank you for repairing your %1.")
                : QStringLiteral("Your %1 is healthy.\r\n\r\nNo errors or problems have been found.");
        return text.arg(kDataName);
    }
    QString text = QStringLiteral("Your %1 could not be repaired completely.").arg(kDataName);
    if (result.Changed)
        text += QStringLiteral(" What could be repaired was repaired.");
    text += QStringLiteral("\r\n\r\nThese were left as they are:");
    int shown = 0;
    for (const std::string& problem : result.Problems) {
        if (shown++ == kShownProblems) {
            text += QStringLiteral("\r\n... and %1 more.").arg(result.Problems.size() - kShownProblems);
            break;
        }
        text += QStringLiteral("\r\n") + QString::fromStdString(problem);
    }
    return text;
}

}  // namespace

bool CanRepairKeychain(const TKeychain& keychain) {
    return !keychain.Path().empty() && IsDirectory(keychain.Path());
}

void RepairKeychain(QWidget* owner, TKeychain& keychain) {
    TKeychainRepairResult result;
    try {
        result = RepairKeychainFolder(keychain, GetKeychainTemplateFolder());
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
        return;
    }
    const TMsgDlgType type = result.Problems.empty() ? TMsgDlgType::mtInformation : TMsgDlgType::mtWarning;
    Dialogs().MessageBox(owner, type, QStringLiteral("Quillet"), ReportText(result), mbOK, mbOK);
}

}  // namespace quillet
