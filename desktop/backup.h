#pragma once

namespace quillet {

// Days between automatic backups for the BackupInterval setting: 1 weekly,
// 2 monthly, anything else daily.
int BackupIntervalDays(int interval);

// Whether an automatic backup is due now (local time as days since
// 1899-12-30, the settings' date form). With AutoBackup off, never. Without a
// recorded last backup the clock starts now: the time is recorded and nothing
// is due yet.
bool IsBackupDue(double now);
bool IsBackupDue();

}  // namespace quillet
