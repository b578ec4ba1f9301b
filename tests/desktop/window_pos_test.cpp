/*
 * Checks how a saved window position is fitted onto the monitors present now, and how its record
 * is stored and read back. The RestoredBounds cases each give RestoredWindowBounds a record, the
 * current screens and a minimum size, then compare the rectangle it returns. The record's bytes
 * are unpacked with Python's struct module, which pins the layout apart from the decoder. The
 * WindowPosition fixture then runs SaveWindowPos, ReadWindowPos and RestoreWindowPos on real
 * QWidgets through a settings store.
 */
#include "desktop/window_pos.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "tests/support/peer_tools.h"
#include "tests/support/qt_print.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"

// Lets gtest show a QRect as (x, y, w x h) in failure messages; it sits in the global namespace
// with QRect so argument-dependent lookup finds it.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

namespace quillet {
namespace {

using test::TempDir;

struct LayoutCase {
    const char* name;
    TWindowRecord record;
    std::vector<TScreenInfo> screens;
    QSize minimum;
    QRect want;
};
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// The work area defaults to the whole geometry because a default QRect is null, so
// Screen(kPrimary) has work area 0,0,1280,1024.
TScreenInfo Screen(QRect geometry, QRect workArea = {}) {
    return {geometry, workArea.isNull() ? geometry : workArea};
}

const QRect kPrimary(0, 0, 1280, 1024);

class RestoredBounds : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RestoredBounds, WindowLandsInsideTheWorkAreaOfItsMonitor) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(RestoredWindowBounds(c.record, c.screens, c.minimum), c.want);
}

// Worked cases: 600x400 at 1000,900 overflows 1280x1024 by 320 and 276, so it moves to 680,624; a
// work area ending at 984 puts the top at 984 - 400 = 584. A window across -300..500 overlaps the
// left monitor by 300 pixels and the primary by 500, so it goes to the primary at x 0. At x 3000
// it is on no screen and ends at 1280 - 800 = 480. The 900-wide minimum wins over the 800-wide
// work area, and the left edge goes to 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RestoredBounds,
    ::testing::Values(
        LayoutCase{"FitsAsSaved", {100, 80, 600, 400}, {Screen(kPrimary)}, {}, {100, 80, 600, 400}},
        LayoutCase{
            "OversizedTakesTheWorkArea", {0, 0, 5000, 4000}, {Screen(kPrimary)}, {}, {0, 0, 1280, 1024}},
        LayoutCase{"OffTheRightAndBottomMovesBack",
                   {1000, 900, 600, 400},
                   {Screen(kPrimary)},
                   {},
                   {680, 624, 600, 400}},
        LayoutCase{"PanelOnTheLeft",
                   {0, 0, 600, 400},
                   {Screen(kPrimary, {48, 0, 1232, 1024})},
                   {},
                   {48, 0, 600, 400}},
        LayoutCase{"PanelOnTheTopAndOversized",
                   {10, 0, 5000, 4000},
                   {Screen(kPrimary, {0, 30, 1280, 994})},
                   {},
                   {0, 30, 1280, 994}},
        LayoutCase{"PanelOnTheBottomKeepsTheBottomEdgeAbove",
                   {10, 700, 600, 400},
                   {Screen(kPrimary, {0, 0, 1280, 984})},
                   {},
                   {10, 584, 600, 400}},
        LayoutCase{"SecondMonitorLeftOfThePrimary",
                   {-1500, 100, 800, 600},
                   {Screen(kPrimary), Screen({-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040})},
                   {},
                   {-1500, 100, 800, 600}},
        LayoutCase{"CrossingIntoTheLeftMonitorStaysOnTheOneWithMost",
                   {-300, 100, 800, 600},
                   {Screen(kPrimary), Screen({-1920, 0, 1920, 1080})},
                   {},
                   {0, 100, 800, 600}},
        LayoutCase{"MonitorAboveThePrimary",
                   {200, -900, 800, 600},
                   {Screen(kPrimary), Screen({0, -1080, 1920, 1080})},
                   {},
                   {200, -900, 800, 600}},
        LayoutCase{"MonitorUnpluggedSinceBringsItToTheNearest",
                   {3000, 200, 800, 600},
                   {Screen(kPrimary)},
                   {},
                   {480, 200, 800, 600}},
        LayoutCase{"MinimumSizeWinsOverTheWorkAreaLeftEdgeFirst",
                   {100, 100, 500, 300},
                   {Screen({0, 0, 800, 600})},
                   {900, 200},
                   {0, 100, 900, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowRecord, BytesAreTheLittleEndianLayoutOtherToolsRead) {
    TempDir dir;
    // '<4iB3x' reads four little-endian 32-bit ints, one unsigned byte and three pad bytes, 20
    // bytes in all.
    const auto bytes = EncodeWindowRecord({-1500, 20, 800, 600, TWindowRecord::wsMaximized});
    const std::string file = test::FileOf(dir, "record", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(test::Python("str(__import__('struct').unpack('<4iB3x', a[0]))", {file}),
              "(-1500, 20, 800, 600, 2)");
    const auto decoded = DecodeWindowRecord(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Left, -1500);
    EXPECT_EQ(decoded->WindowState, TWindowRecord::wsMaximized);
    // Sixteen bytes, short of those 20, must not decode.
    EXPECT_FALSE(DecodeWindowRecord(std::vector<std::uint8_t>(16, 0)));
}

// Members are built in declaration order, so env exists before settings is constructed and
// outlives it.
class WindowPosition : public ::testing::Test {
protected:
    static constexpr const char* kPath = "Software\\Tamberworks\\Quillet";
    test::ScopedUserEnvironment env;
    TempDir dir;
    TQlSettings settings;
};

// Without a name argument, the key is the path plus the object name, the record is its default
// value, and a normal window stores state 0.
TEST_F(WindowPosition, SavedRecordIsTheFormsDefaultValueUnderItsName) {
    QWidget form;
    form.setObjectName("FrmQlMain");
    form.setGeometry(120, 90, 640, 480);
    SaveWindowPos(settings, form, kPath);
    const auto bytes = settings.GetBinary("Software\\Tamberworks\\Quillet\\FrmQlMain", "");
    ASSERT_TRUE(bytes);
    const std::string file = test::FileOf(dir, "record", std::string(bytes->begin(), bytes->end()));
    EXPECT_EQ(test::Python("str(__import__('struct').unpack('<4iB3x', a[0]) + (len(a[0]),))", {file}),
              "(120, 90, 640, 480, 0, 20)");
}

// The record keeps the bounds from before maximizing, so clearing the restored window's maximized
// state gives 50,60,400,300 back.
TEST_F(WindowPosition, MaximisedFormOpensMaximisedOverItsNormalBounds) {
    QWidget saved;
    saved.setGeometry(50, 60, 400, 300);
    saved.setWindowState(Qt::WindowMaximized);
    SaveWindowPos(settings, saved, kPath, "Editor");
    TWindowRecord record;
    ASSERT_TRUE(ReadWindowPos(settings, std::string(kPath) + "\\Editor", record));
    EXPECT_EQ(record.WindowState, TWindowRecord::wsMaximized);
    EXPECT_EQ(QRect(record.Left, record.Top, record.Width, record.Height), QRect(50, 60, 400, 300));

    QWidget restored;
    RestoreWindowPos(settings, restored, kPath, "Editor");
    EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
    restored.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(restored.geometry(), QRect(50, 60, 400, 300));
}

// Neither a missing record nor one with width 0 moves or resizes the form.
TEST_F(WindowPosition, MissingOrSizelessRecordKeepsTheDesignedBounds) {
    QWidget form;
    form.setObjectName("FrmQlOther");
    form.setGeometry(10, 20, 300, 200);
    RestoreWindowPos(settings, form, kPath);
    EXPECT_EQ(form.geometry(), QRect(10, 20, 300, 200));

    const auto empty = EncodeWindowRecord({400, 400, 0, 300, 0});
    ASSERT_TRUE(settings.SetBinary("Software\\Tamberworks\\Quillet\\FrmQlOther", "", empty));
    RestoreWindowPos(settings, form, kPath);
    EXPECT_EQ(form.geometry(), QRect(10, 20, 300, 200));
}

}  // namespace
}  // namespace quillet
