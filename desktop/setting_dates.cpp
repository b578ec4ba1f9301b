#include "desktop/setting_dates.h"

#include <QDateTime>
#include <cmath>

namespace quillet {

namespace {
constexpr double kUnixEpochAsSettingDate = 25569.0;  // 1970-01-01 in days since 1899-12-30
constexpr double kSecondsPerDay = 86400.0;
}  // namespace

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

}  // namespace quillet
