#pragma once

#include <QString>
#include <functional>

#include "desktop/setting_dates.h"

namespace quillet {

class TQlSettings;

// Days between update checks for the AutoUpdateInterval setting: 0 daily,
// 2 monthly, anything else weekly.
int UpdateCheckIntervalDays(int interval);

// What the main window posts itself once it is shown.
enum class TStartupMessage { None, CheckForUpdate, AutoBackup };

struct TStartupState {
    QString CommandLine;  // the whole command line, arguments joined by blanks
    bool AutoUpdate = false;
    int DaysSinceLastCheck = 0;
    int IntervalDays = 7;
};

// The update check comes first when it is on, due and not switched off by
// "-no-update" on the command line; otherwise a due backup. backupDue is asked
// only when the answer depends on it, since asking may record the time.
TStartupMessage DeferredStartupMessage(const TStartupState& state, const std::function<bool()>& backupDue);

// The same from the settings and the program's own command line.
TStartupMessage DeferredStartupMessage(TQlSettings& settings, const QString& commandLine);

}  // namespace quillet
