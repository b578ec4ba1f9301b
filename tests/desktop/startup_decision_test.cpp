#include <gtest/gtest.h>

#include <string>

#include "desktop/backup.h"
#include "desktop/update_check.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "vault/app/settings.h"

namespace quillet {
namespace {

struct IntervalCase {
    int setting;
    int backupDays;
    int updateDays;
};
class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, SettingGivesDays) {
    EXPECT_EQ(BackupIntervalDays(GetParam().setting), GetParam().backupDays);
    EXPECT_EQ(UpdateCheckIntervalDays(GetParam().setting), GetParam().updateDays);
}
INSTANTIATE_TEST_SUITE_P(Settings, IntervalTest,
                         ::testing::Values(IntervalCase{0, 1, 1}, IntervalCase{1, 7, 7},
                                           IntervalCase{2, 30, 30}, IntervalCase{3, 1, 7},
                                           IntervalCase{-1, 1, 7}),
                         [](const auto& info) {
                             const int s = info.param.setting;
                             return s < 0 ? std::string("minus") + std::to_string(-s)
                                          : "setting" + std::to_string(s);
                         });

struct DecisionCase {
    const char* name;
    const char* commandLine;
    bool autoUpdate;
    int days;
    int interval;
    bool backupDue;
    TStartupMessage want;
    bool backupAsked;  // whether the answer had to ask (asking records a time)
};
class DeferredStartupTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DeferredStartupTest, PostsTheRightMessage) {
    const DecisionCase& c = GetParam();
    TStartupState state{QString::fromUtf8(c.commandLine), c.autoUpdate, c.days, c.interval};
    bool asked = false;
    EXPECT_EQ(DeferredStartupMessage(state,
                                     [&] {
                                         asked = true;
                                         return c.backupDue;
                                     }),
              c.want);
    EXPECT_EQ(asked, c.backupAsked);
}

using M = TStartupMessage;
INSTANTIATE_TEST_SUITE_P(
    Table, DeferredStartupTest,
    ::testing::Values(
        DecisionCase{"UpdateDue", "TamberQuillet", true, 7, 7, true, M::CheckForUpdate, false},
        DecisionCase{"UpdateNotYetBackupDue", "TamberQuillet", true, 6, 7, true, M::AutoBackup, true},
        DecisionCase{"UpdateNotYetNothingDue", "TamberQuillet", true, 6, 7, false, M::None, true},
        DecisionCase{"UpdatesOffBackupDue", "TamberQuillet", false, 100, 7, true, M::AutoBackup, true},
        DecisionCase{"UpdatesOffNothingDue", "TamberQuillet", false, 100, 7, false, M::None, true},
        DecisionCase{"NoUpdateSwitchBackupDue", "TamberQuillet -no-update", true, 100, 1, true, M::AutoBackup,
                     true},
        DecisionCase{"NoUpdateSwitchInsideAnArgument", "TamberQuillet x-no-updates", true, 100, 1, false,
                     M::None, true},
        DecisionCase{"SwitchIsCaseSensitive", "TamberQuillet -No-Update", true, 100, 1, false,
                     M::CheckForUpdate, false},
        DecisionCase{"DailyCheckAfterOneDay", "TamberQuillet", true, 1, 1, false, M::CheckForUpdate, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeDays, CountsCompletedDaysEitherWay) {
    EXPECT_EQ(WholeDaysBetween(45000.0, 45000.0), 0);
    EXPECT_EQ(WholeDaysBetween(45007.0, 45000.0), 7);
    EXPECT_EQ(WholeDaysBetween(45006.99, 45000.0), 6);
    EXPECT_EQ(WholeDaysBetween(45000.0, 45030.5), 30);
}

class BackupDue : public test::DesktopTest {};

TEST_F(BackupDue, FollowsTheBackupSettings) {
    const double now = 46000.25;
    // Off: never due, and nothing is recorded.
    Settings().Set(setting::AutoBackup, false);
    EXPECT_FALSE(IsBackupDue(Settings(), now));
    EXPECT_EQ(Settings().Get(setting::BackupLastCheck), 0.0);

    // On without a last backup: the clock starts now.
    Settings().Set(setting::AutoBackup, true);
    EXPECT_FALSE(IsBackupDue(Settings(), now));
    EXPECT_DOUBLE_EQ(Settings().Get(setting::BackupLastCheck), now);

    struct Case {
        int interval;
        double daysLater;
        bool due;
    };
    for (const Case& c : {Case{0, 0.5, false}, Case{0, 1.0, true}, Case{1, 6.9, false}, Case{1, 7.0, true},
                          Case{2, 29.0, false}, Case{2, 30.0, true}}) {
        Settings().Set(setting::BackupInterval, c.interval);
        EXPECT_EQ(IsBackupDue(Settings(), now + c.daysLater), c.due)
            << "interval " << c.interval << ", " << c.daysLater;
        EXPECT_DOUBLE_EQ(Settings().Get(setting::BackupLastCheck), now);
    }
}

TEST_F(BackupDue, SettingsDecideTheStartupMessage) {
    // Never checked: an update check is due unless switched off.
    Settings().Set(setting::AutoUpdate, true);
    Settings().Set(setting::AutoBackup, false);
    EXPECT_EQ(DeferredStartupMessage(Settings(), QStringLiteral("TamberQuillet")),
              TStartupMessage::CheckForUpdate);
    EXPECT_EQ(DeferredStartupMessage(Settings(), QStringLiteral("TamberQuillet -no-update")),
              TStartupMessage::None);
    // Checked just now: a due backup is next.
    Settings().Set(setting::WebUpdateLastCheck, NowAsSettingDate());
    Settings().Set(setting::AutoBackup, true);
    Settings().Set(setting::BackupLastCheck, NowAsSettingDate() - 2);
    Settings().Set(setting::BackupInterval, 0);
    EXPECT_EQ(DeferredStartupMessage(Settings(), QStringLiteral("TamberQuillet")),
              TStartupMessage::AutoBackup);
}

}  // namespace
}  // namespace quillet
