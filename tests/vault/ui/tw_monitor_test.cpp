/*
 * Tests the monitor helpers on two offscreen screens. GetMonitorList wraps each QScreen in a
 * TTwMonitor in screen order. FindMonitor and FindPrimaryMonitor search such a list. The
 * work-area, rectangle-to-monitor and centring helpers are checked too, including that
 * SelectFolder's dialog opens centred on its owner's monitor. The program has its own main so the
 * two-screen setup exists before QApplication starts.
 */
#include "vault/ui/tw_monitor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "tests/support/modal.h"
#include "tests/support/test_env.h"
#include "vault/ui/ql_dialogs.h"
#include "vault/ui/select_folder.h"

namespace quillet {
namespace {

// This program runs on two offscreen monitors side by side (tests/fixtures/two_screens.json).
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test assumes the fixture's layout and stops here when the screen count differs.
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "two offscreen monitors expected";
    }
    QScreen* Left() const { return QGuiApplication::screens()[0]; }
    QScreen* Right() const { return QGuiApplication::screens()[1]; }
};

TEST_F(MonitorTest, ListsEveryMonitorInOrder) {
    const auto list = GetMonitorList();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->Handle(), Left());
    EXPECT_EQ((*list)[1]->Handle(), Right());
    EXPECT_EQ((*list)[1]->Index(), 1);
    EXPECT_EQ(FindMonitor(list.get(), Right()), (*list)[1].get());
    EXPECT_EQ(FindMonitor(list.get(), nullptr), nullptr);
    // A null screen or a null list gives null instead of a lookup.
    EXPECT_EQ(FindMonitor(nullptr, Right()), nullptr);
}

TEST_F(MonitorTest, FindsThePrimaryMonitor) {
    const auto list = GetMonitorList();
    const TTwMonitor* primary = FindPrimaryMonitor(list.get());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->Handle(), QGuiApplication::primaryScreen());
    EXPECT_TRUE(IsPrimaryMonitor(primary->Handle()));
    EXPECT_EQ(GetPrimaryMonitor(), QGuiApplication::primaryScreen());
    EXPECT_FALSE(IsPrimaryMonitor(nullptr));

    TTwMonitorList none;
    EXPECT_EQ(FindPrimaryMonitor(&none), nullptr);
    EXPECT_EQ(FindPrimaryMonitor(nullptr), nullptr);
    // Without a flagged entry the first one stands in.
    TTwMonitorList notPrimary;
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen())
            notPrimary.push_back(std::make_unique<TTwMonitor>(s, 0));
    // The list holds no primary screen, each entry built with 0 as its second argument, so the
    // first entry is returned.
    EXPECT_EQ(FindPrimaryMonitor(&notPrimary), notPrimary.front().get());
}

TEST_F(MonitorTest, WorkAreasAndTheMonitorThatHoldsARectangle) {
    EXPECT_EQ(GetMonitorWorkArea(Right()), Right()->availableGeometry());
    EXPECT_EQ(GetMonitorWorkArea(Right()).left(), 1024);
    EXPECT_TRUE(GetMonitorWorkArea(nullptr).isNull());
    EXPECT_EQ(MonitorFromRect(QRect(100, 100, 50, 50)), Left());
    // Of the rectangle's 200 px width, 176 lie at x ≥ 1024 on the right screen, so the larger
    // overlap wins.
    EXPECT_EQ(MonitorFromRect(QRect(1000, 100, 200, 50)), Right());  // mostly on the right
    EXPECT_EQ(MonitorFromRect(QRect(3000, 100, 50, 50)), Right());   // off every screen: the nearest
    // Off both screens, below and to the left, the nearest is the left screen.
    EXPECT_EQ(MonitorFromRect(QRect(-500, 900, 50, 50)), Left());
}

TEST_F(MonitorTest, CentresAWindowOnItsOwnMonitor) {
    QWidget window;
    window.resize(200, 100);
    // x = 2000 places the window on the right screen, so centring uses that screen's work area
    // rather than the primary's.
    window.move(2000, 50);
    CentreInWorkArea(&window);
    EXPECT_EQ(window.frameGeometry().center(), GetMonitorWorkArea(Right()).center());
}

TEST_F(MonitorTest, TheFolderPickerOpensCentredOnItsOwnersMonitor) {
    test::TempDir dir;
    QWidget owner;
    // An owner at x = 1100 is on the right screen. The picker is expected there, centred to within
    // 2 px of Manhattan distance, which allows for frame rounding.
    owner.setGeometry(1100, 100, 300, 200);
    owner.show();
    QRect seen;
    QScreen* screen = nullptr;
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        seen = dialog->frameGeometry();
        screen = dialog->screen();
        dialog->reject();
    });
    QString folder = QString::fromStdString(dir.Path().string());
    TQlQtDialogs dialogs;
    // The picker is rejected, so SelectFolder returns false.
    EXPECT_FALSE(SelectFolder(dialogs, &owner, "Select Chrome User Data Directory", folder));
    EXPECT_EQ(screen, Right());
    EXPECT_LE((seen.center() - GetMonitorWorkArea(Right()).center()).manhattanLength(), 2);
}

}  // namespace
}  // namespace quillet

// Own main: the monitors come from a fixture, not from CTest's plain offscreen setting.
int main(int argc, char** argv) {
    // The platform setting must be in the environment before QApplication reads it; the config
    // file supplies the two screens.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUILLET_FIXTURES_DIR "/two_screens.json");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
