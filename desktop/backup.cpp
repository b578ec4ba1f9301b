#include "desktop/backup.h"

#include "desktop/update_check.h"
#include "vault/settings.h"

namespace quillet {

int BackupIntervalDays(int interval) {
    switch (interval) {
        case 1:
            return 7;
        case 2:
            return 30;
        default:
            return 1;
    }
}

bool IsBackupDue(double now) {
    if (!GetSettingBool(kSettingAutoBackup))
        return false;
    const double last = GetSettingFloat(kSettingBackupLastCheck);
    if (last > 0)
        return WholeDaysBetween(now, last) >= BackupIntervalDays(GetSettingInt(kSettingBackupInterval));
    SetSettingFloat(kSettingBackupLastCheck, now);
    return false;
}

bool IsBackupDue() {
    return IsBackupDue(NowAsSettingDate());
}

}  // namespace quillet
