#include "desktop/keychain_repair.h"

#include <QString>
#include <QStringList>

#include "platform/errors.h"
#include "vault/files/tw_file.h"
#include "vault/items/merge_clashes.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/keychain_repair.h"
#include "vault/keychain/vault_keys.h"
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

bool NeedsAttention(const TKeychainRepairResult& result) {
    return !result.Problems.empty() || !result.Conflicts.empty() || !result.Clashes.empty();
}

QString ReportText(const TKeychainRepairResult& result, bool mayRemoveKeyCopies) {
    QString text;
    if (!NeedsAttention(result)) {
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
        if (!result.RemovableKeyCopies.empty() && !mayRemoveKeyCopies)
            text += QStringLiteral(
                        "\r\n\r\nA copy of the key file opens your %1 with a master password that is no "
                        "longer in use. Unlock your %1 with its current master password and repair it again "
                        "to delete it (open it again first when it is unlocked already).")
                        .arg(kDataName);
    }
    if (!result.Clashes.empty()) {
        text += QStringLiteral(
            "\r\n\r\nTwo programs saved these items at the same time. Nothing was lost: the value that was "
            "replaced was kept in the item. Check each item and delete what you no longer need.\r\n");
        AppendLines(text, result.Clashes, QStringLiteral("\u2022 "));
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

// Conflicted copies of the key file open the vault with a master password
// that is no longer in use; they go only when the person says so.
void OfferKeyCopyRemoval(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, TKeychain& keychain,
                         const std::vector<std::string>& copies) {
    QString question =
        QStringLiteral(
            "A synchronisation tool kept these copies of the key file when the master password was changed "
            "on two computers at once. A copy may open your %1 with a master password that is no longer in "
            "use. Your %1 does not need them: its key file holds every key they hold.\r\n")
            .arg(kDataName);
    AppendLines(question, copies, QStringLiteral("\u2022 "));
    question += QStringLiteral("\r\n\r\nDo you want to delete them?");
    if (dialogs.MessageBox(owner, TMsgDlgType::mtConfirmation, QStringLiteral("Quillet"), question,
                           mbYes | mbNo, mbNo) != mrYes)
        return;
    std::vector<std::string> removed;
    try {
        removed = RemoveKeyFileConflicts(keychain, copies);
    } catch (const std::exception& e) {
        ShowError(beep, QString::fromStdString(e.what()));
        return;
    }
    QString done =
        removed.empty() ? QStringLiteral("No copy of the key file was deleted.") : QStringLiteral("Deleted:");
    AppendLines(done, removed, QStringLiteral("\u2022 "));
    dialogs.MessageBox(owner, TMsgDlgType::mtInformation, QStringLiteral("Quillet"), done, mbOK, mbOK);
}

}  // namespace

bool CanRepairKeychain(const TKeychain& keychain) {
    return !keychain.Path().empty() && IsDirectory(keychain.Path());
}

void RepairKeychain(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, TKeychain& keychain) {
    TKeychainRepairResult result;
    try {
        result = RepairKeychainFolder(keychain, GetKeychainTemplateFolder());
    } catch (const std::exception& e) {
        ShowError(beep, QString::fromStdString(e.what()));
        return;
    }
    const bool mayRemove = !result.RemovableKeyCopies.empty() && keychain.UnlockedWithKeysOnDisk();
    const TMsgDlgType type = NeedsAttention(result) ? TMsgDlgType::mtWarning : TMsgDlgType::mtInformation;
    dialogs.MessageBox(owner, type, QStringLiteral("Quillet"), ReportText(result, mayRemove), mbOK, mbOK);
    try {
        // Told once: the next repair lists only clashes that happen meanwhile.
        ForgetMergeClashes(keychain.Path(), result.ClashRecords, keychain.InUseWait(), keychain.Disk());
    } catch (const std::exception&) {
    }
    if (mayRemove)
        OfferKeyCopyRemoval(dialogs, owner, beep, keychain, result.RemovableKeyCopies);
}

}  // namespace quillet
