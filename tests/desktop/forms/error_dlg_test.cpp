/*
 * Tests the error box TFrmErrorDlg as ShowError shows it, and the boxes that belong to no window.
 * The fixture's Show opens the error box and, inside the WhenModal callback, records its owner,
 * modality, on-top flag, texts and sizes, then closes it with OK. One parameterised suite checks
 * that each way of showing the box sounds one error beep, on the IQlBeep it was given. Another
 * checks that the unowned boxes give activation back to the window that had it. The last test
 * checks that the box widens with its text, stays within the screen and wraps long text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>

#include "desktop/forms/delete_dlg.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

class ErrorBox : public test::DesktopTest {
protected:
    struct Shown {
        // A non-null value that is never dereferenced, so a nullptr parent proves the callback
        // ran.
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        bool modal = false, onTop = false;
        QString caption, text;
        // textHint is the width of the literal text in the label's font, with any tags counted as
        // characters.
        int textWidth = 0, textHeight = 0, textHint = 0, width = 0;
    };
    // Shows the error, notes what the box looked like and closes it with OK.
    Shown Show(const QString& text, const char* screenshot = nullptr) {
        Shown shown;
        test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* dlg) {
            const auto* label = test::Control<QLabel>(*dlg, "lblError");
            // Filled in the order the fields are declared.
            shown = {dlg->parentWidget(),
                     dlg->isModal(),
                     dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                     test::Control<QLabel>(*dlg, "lblCaption")->text(),
                     label->text(),
                     label->width(),
                     label->height(),
                     QFontMetrics(label->font()).horizontalAdvance(text),
                     dlg->width()};
            if (screenshot)
                test::SaveScreenshot(dlg, screenshot);
            test::Control<QPushButton>(*dlg, "btnOK")->click();
        });
        // Blocks until the callback has pressed OK, so shown is complete when it is returned.
        ShowError(FormServices().Beep, text);
        return shown;
    }
};

TEST_F(ErrorBox, ShowsTheTextAsWrittenInAWindowOfItsOwn) {
    const QString text = "Cannot open <b>R&D</b>/vault: \"permission denied\"";
    const Shown shown = Show(text, "error_dlg");
    EXPECT_EQ(shown.parent, nullptr);  // owned by the application, not by a window that may go away
    EXPECT_TRUE(shown.modal);
    EXPECT_TRUE(shown.onTop);
    EXPECT_EQ(shown.caption, "Quillet has encountered a problem.");
    EXPECT_EQ(shown.text, text);
    // Drawn as plain text: the tags take their room, so the label is as wide as the literal text.
    EXPECT_GE(shown.textWidth, shown.textHint);
    EXPECT_EQ(Beeps(), std::vector<TBeepType>{TBeepType::Error});
}

// Each way of showing the box sounds the error once, on the beep it was given
// and on no other.
struct SoundCase {
    const char* name;
    std::function<void(IQlBeep&)> show;
};

void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorBoxSound : public test::DesktopTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(ErrorBoxSound, RingsTheBeepItWasGiven) {
    std::vector<TBeepType> given;
    // The recorded beep appends each sound to given. heardWhileOpen copies that list inside the
    // callback, which proves the beep sounded before the box closed.
    test::TRecordedBeep beep(given);
    std::vector<TBeepType> heardWhileOpen;
    test::WhenModal<TFrmErrorDlg>([&](TFrmErrorDlg* box) {
        heardWhileOpen = given;
        box->accept();
    });
    GetParam().show(beep);
    EXPECT_EQ(heardWhileOpen, std::vector<TBeepType>{TBeepType::Error}) << "sounds as it opens";
    EXPECT_EQ(given, std::vector<TBeepType>{TBeepType::Error});
    EXPECT_TRUE(Beeps().empty()) << "the fixture's own beep stays silent";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ErrorBoxSound,
    ::testing::Values(SoundCase{"Plain",
                                [](IQlBeep& beep) { ShowError(beep, QStringLiteral("Cannot write.")); }},
                      SoundCase{"Headed",
                                [](IQlBeep& beep) {
                                    ShowError(beep, WrongPasswordText(QStringLiteral("Quillet Data")),
                                              WrongPasswordHeading());
                                }},
                      SoundCase{"OwnBox",
                                [](IQlBeep& beep) {
                                    TFrmErrorDlg box(beep);
                                    box.SetErrorText(QStringLiteral("Cannot read."));
                                    box.exec();
                                }}),
    [](const ::testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.name); });

// The boxes that belong to no window still give the keyboard back to the
// window that had it when they opened.
struct UnownedBoxCase {
    const char* name;
    std::function<void(IQlBeep&)> show;  // shows the box, with its sound, and answers it
};

void PrintTo(const UnownedBoxCase& c, std::ostream* os) {
    *os << c.name;
}

class UnownedBox : public test::DesktopTest, public ::testing::WithParamInterface<UnownedBoxCase> {};

TEST_P(UnownedBox, GivesTheKeyboardBack) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    // The window is made active and waited on for up to 60 seconds, so the later check compares
    // against a window that really had activation.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
    QWidget* activeWhileShown = nullptr;
    // Using QDialog as the type lets one callback handle the error boxes and the delete box alike.
    test::WhenModal<QDialog>([&](QDialog* box) {
        // The box takes the keyboard once the window system has activated it.
        (void)QTest::qWaitForWindowActive(box, 60000);
        activeWhileShown = QApplication::activeWindow();
        box->reject();
    });
    GetParam().show(FormServices().Beep);
    // The box must have taken activation away from the window while it was shown.
    EXPECT_NE(activeWhileShown, &window);
    // Activation comes back asynchronously from the window system, so it is polled rather than
    // read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 60000));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, UnownedBox,
    ::testing::Values(
        UnownedBoxCase{"Error", [](IQlBeep& beep) { ShowError(beep, QStringLiteral("Cannot write.")); }},
        UnownedBoxCase{"HeadedError",
                       [](IQlBeep& beep) {
                           ShowError(beep, WrongPasswordText(QStringLiteral("Quillet Data")),
                                     WrongPasswordHeading());
                       }},
        UnownedBoxCase{"FolderDelete", [](IQlBeep& beep) { AskFolderDelete(beep, QStringLiteral("Work")); }}),
    [](const ::testing::TestParamInfo<UnownedBoxCase>& info) { return std::string(info.param.name); });

TEST_F(ErrorBox, GrowsWithItsTextUpToTheScreen) {
    const Shown small = Show("Short.");
    const Shown wide = Show(QString("A long line of an error message. ").repeated(3).trimmed());
    EXPECT_GT(wide.width, small.width);
    // The box is its text's width plus 16 pixels on each side; for example, a 300-pixel label
    // gives a 332-pixel box.
    EXPECT_EQ(wide.width, wide.textWidth + 2 * 16);
    EXPECT_GE(wide.textWidth, wide.textHint);

    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    // Sixty repeats of a path-like phrase are wider than the screen, so the box stops at the
    // available width and the text has to wrap.
    const Shown huge = Show(QString("/a/deep/path/with many words").repeated(60), "error_dlg_long");
    EXPECT_LE(huge.width, screen);
    EXPECT_GT(huge.textHeight, 2 * wide.textHeight);  // wrapped onto several lines
}

}  // namespace
}  // namespace quillet
