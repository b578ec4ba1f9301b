#pragma once

namespace quillet {

// Whole days between two times in the settings' date form (days since
// 1899-12-30), whichever is later.
int WholeDaysBetween(double a, double b);

// Local time now in the settings' date form.
double NowAsSettingDate();

}  // namespace quillet
