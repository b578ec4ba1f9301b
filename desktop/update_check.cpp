#include "desktop/update_check.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <cmath>

#include "desktop/backup.h"
#include "vault/app/settings.h"

namespace quillet {

namespace {
constexpr double kUnixEpochAsSettingDate = 25569.0;  // 1970-01-01 in days since 1899-12-30
constexpr double kSecondsPerDay = 86400.0;
}  // namespace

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

int WholeDaysBetween(double a, double b) {
    // A hair over the difference, so that a time a whole number of days later
    // does not fall short through rounding.
    return static_cast<int>(std::floor(std::fabs(a - b) + 1e-9));
}

double NowAsSettingDate() {
    const QDateTime now = QDateTime::currentDateTime();
    const double localSeconds = static_cast<double>(now.toSecsSinceEpoch() + now.offsetFromUtc());
    return kUnixEpochAsSettingDate + localSeconds / kSecondsPerDay;
}

TStartupMessage DeferredStartupMessage(const TStartupState& state, const std::function<bool()>& backupDue) {
    if (!state.CommandLine.contains(QStringLiteral("-no-update"), Qt::CaseSensitive) && state.AutoUpdate &&
        state.DaysSinceLastCheck >= state.IntervalDays)
        return TStartupMessage::CheckForUpdate;
    return backupDue() ? TStartupMessage::AutoBackup : TStartupMessage::None;
}

TStartupMessage DeferredStartupMessage(const QString& commandLine) {
    TStartupState state;
    state.CommandLine = commandLine;
    state.AutoUpdate = GetSettingBool(kSettingAutoUpdate);
    const double now = NowAsSettingDate();
    state.DaysSinceLastCheck = WholeDaysBetween(now, GetSettingFloat(kSettingWebUpdateLastCheck));
    state.IntervalDays = UpdateCheckIntervalDays(GetSettingInt(kSettingAutoUpdateInterval));
    return DeferredStartupMessage(state, [now] { return IsBackupDue(now); });
}

}  // namespace quillet
