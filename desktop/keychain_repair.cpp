#include "desktop/keychain_repair.h"

#include <QString>
#include <QStringList>

#include "platform/errors.h"
#include "vault/keychain.h"
#include "vault/keychain_keys.h"
#include "vault/keychain_repair.h"
#include "vault/tw_file.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

constexpr int kShownProblems = 20;

const QString kDataName = QStringLiteral("Quillet Data");

// Up to kShownProblems lines of a list, then how many more there are.
void AppendLines(QString& text, const std::vector<std::string>& lines, const QString& bullet = {}) {
    int shown = 0;
    for (const std::string& line : lines) {
        if (shown++ == kShownProblems) {
            text += QStringLiteral("\r\n... and %1 more.").arg(lines.size() - kShownProblems);
            break;
        }
        text += QStringLiteral("\r\n") + bullet + QString::fromStdString(line);
    }
}

QString ReportText(const TKeychainRepairResult& result) {
    QString text;
    if (result.Problems.empty() && result.Conflicts.empty()) {
        text = result.Changed
                   ? QStringLiteral("Your %1 is healthy.\r\n\r\nThank you for repairing your %1.")
                   : QStringLiteral("Your %1 is healthy.\r\n\r\nNo errors or problems have been found.");
        text = text.arg(kDataName);
    } else if (result.Problems.empty()) {
        text = QStringLiteral("Your %1 needs your attention.").arg(kDataName);
        if (result.Changed)
            text += QStringLiteral(" What could be repaired was repaired.");
    } else {
        text = QStringLiteral("Your %1 could not be repaired completely.").arg(kDataName);
        if (result.Changed)
            text += QStringLiteral(" What could be repaired was repaired.");
    }
    if (!result.Conflicts.empty()) {
        text += QStringLiteral(
            "\r\n\r\nA synchronisation tool kept these copies when two computers changed the same file. "
            "Quillet does not show them and left them as they are: compare each with the original and "
            "delete it once you no longer need it.\r\n");
        AppendLines(text, result.Conflicts, QStringLiteral("\u2022 "));
    }
    if (!result.Problems.empty()) {
        text += QStringLiteral("\r\n\r\nThese were left as they are:");
        AppendLines(text, result.Problems);
    }
    if (!result.Done.empty()) {
        text += QStringLiteral("\r\n\r\nRepaired:");
        AppendLines(text, result.Done);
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
    const TMsgDlgType type = result.Problems.empty() && result.Conflicts.empty() ? TMsgDlgType::mtInformation
                                                                                 : TMsgDlgType::mtWarning;
    Dialogs().MessageBox(owner, type, QStringLiteral("Quillet"), ReportText(result), mbOK, mbOK);
}

}  // namespace quillet
