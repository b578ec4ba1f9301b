/*
 * Decides which message the main window posts itself after start-up: an update check when
 * automatic updates are on, due and not disabled by "-no-update", otherwise an automatic backup if
 * one is due. The settings overload gathers the elapsed days and the interval into a TStartupState
 * and defers the backup question to a lambda.
 */
#include "desktop/update_check.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <cmath>

#include "desktop/backup.h"
#include "desktop/setting_dates.h"
#include "vault/app/settings.h"

namespace quillet {

int UpdateCheckIntervalDays(int interval) {
    switch (interval) {
        case 0:
            return 1;
        case 2:
            return 30;
        default:
            return 7;
    }
}

TStartupMessage DeferredStartupMessage(const TStartupState& state, const std::function<bool()>& backupDue) {
    // Due once the whole days since the last check reach the interval; for example, weekly (7)
    // with 7 days elapsed checks, while 6 days does not.
    if (!state.CommandLine.contains(QStringLiteral("-no-update"), Qt::CaseSensitive) && state.AutoUpdate &&
        state.DaysSinceLastCheck >= state.IntervalDays)
        return TStartupMessage::CheckForUpdate;
    return backupDue() ? TStartupMessage::AutoBackup : TStartupMessage::None;
}

TStartupMessage DeferredStartupMessage(TQlSettings& settings, const QString& commandLine) {
    TStartupState state;
    state.CommandLine = commandLine;
    state.AutoUpdate = settings.Get(setting::AutoUpdate);
    const double now = NowAsSettingDate();
    state.DaysSinceLastCheck = WholeDaysBetween(now, settings.Get(setting::WebUpdateLastCheck));
    state.IntervalDays = UpdateCheckIntervalDays(settings.Get(setting::AutoUpdateInterval));
    // now is read once, so the update check and the backup's due test judge the same moment.
    return DeferredStartupMessage(state, [&settings, now] { return IsBackupDue(settings, now); });
}

}  // namespace quillet
