#include "desktop/forms/generate_password_form.h"

#include <gmock/gmock.h>

#include <functional>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>

#include "platform/registry.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/unlock_fixture.h"
#include "tests/support/qt_print.h"
#include "vault/crypt/password_generator.h"
#include "vault/ui/clipboard.h"
#include "widgets/random_password_frame.h"

namespace quillet {
namespace {

int StoredInt(int id) {
    return platform::Registry().ReadInteger(kSettingsKey, SettingValueName(id)).value_or(-1);
}

struct OptionCase {
    const char* name;
    int id;
    std::function<void(TFrmRandomPassword&)> keep;    // the setter with the value the frame holds
    std::function<void(TFrmRandomPassword&)> change;  // the user moves the control to another value
    int stored;                                       // the setting after the change
};
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}
class OptionSetterTest : public test::UnlockTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionSetterTest, SameValueDoesNothingAnotherIsStoredAndMakesOnePassword) {
    const auto& c = GetParam();
    TFrmRandomPassword frame(m_settings, m_clipboard);
    frame.Generate(&frame);
    QSignalSpy passwords(frame.edtPassword, &QLineEdit::textChanged);
    int notified = 0;
    frame.OnGenerated = [&](QObject* sender) {
        EXPECT_EQ(sender, &frame);
        ++notified;
    };
    // Another process's value: a write of ours, even of an unchanged option, would replace it.
    ASSERT_TRUE(platform::Registry().WriteInteger(kSettingsKey, SettingValueName(c.id), 77));

    c.keep(frame);
    EXPECT_EQ(passwords.count(), 0);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(StoredInt(c.id), 77);

    c.change(frame);
    EXPECT_EQ(passwords.count(), 1);
    EXPECT_GE(notified, 1);
    EXPECT_EQ(StoredInt(c.id), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionSetterTest,
    ::testing::Values(OptionCase{"Length", kSettingGenerateLength, [](auto& f) { f.SetLength(f.Length()); },
                                 [](auto& f) { QTest::keyClick(f.tbLength, Qt::Key_Right); }, 15},
                      OptionCase{"Digits", kSettingGenerateDigits, [](auto& f) { f.SetDigits(f.Digits()); },
                                 [](auto& f) { QTest::keyClick(f.tbDigits, Qt::Key_Left); }, 1},
                      OptionCase{"Symbols", kSettingGenerateSymbols,
                                 [](auto& f) { f.SetSymbols(f.Symbols()); },
                                 [](auto& f) { QTest::keyClick(f.tbSymbols, Qt::Key_End); }, 10},
                      OptionCase{"AvoidAmbiguous", kSettingAvoidAmbiguous,
                                 [](auto& f) { f.SetAvoidAmbiguous(f.AvoidAmbiguous()); },
                                 [](auto& f) { QTest::keyClick(f.chkAvoidAmbiguous, Qt::Key_Space); }, 1},
                      OptionCase{"AllowRepeats", kSettingAllowRepeats,
                                 [](auto& f) { f.SetAllowRepeats(f.AllowRepeats()); },
                                 [](auto& f) { QTest::keyClick(f.chkAllowRepeats, Qt::Key_Space); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class GeneratorTest : public test::UnlockTest {};

TEST_F(GeneratorTest, EachSliderShowsItsValueBesideItAsItMoves) {
    m_settings.Set(setting::GenerateDigits, 3);
    m_settings.Set(setting::GenerateSymbols, 1);
    TFrmRandomPassword frame(m_settings, m_clipboard);
    const std::pair<QSlider*, QLabel*> sliders[] = {{frame.tbLength, frame.lblPosition},
                                                    {frame.tbDigits, frame.lblDigitsValue},
                                                    {frame.tbSymbols, frame.lblSymbolsValue}};
    for (auto [slider, value] : sliders) {
        EXPECT_EQ(value->text(), QString::number(slider->value())) << slider->objectName().toStdString();
        QTest::keyClick(slider, Qt::Key_End);
        EXPECT_EQ(value->text(), QString::number(slider->maximum())) << slider->objectName().toStdString();
        // Beside the slider, on its line.
        EXPECT_GE(value->x(), slider->x() + slider->width());
        EXPECT_LT(std::abs(value->geometry().center().y() - slider->geometry().center().y()), 6);
    }
    EXPECT_EQ(frame.lblDigitsValue->text(), "10");
    frame.show();
    test::SaveScreenshot(&frame, "generator_values");
}

TEST_F(GeneratorTest, TypingKeepsTheTextAndScoresItRefreshReplacesIt) {
    TFrmRandomPassword frame(m_settings, m_clipboard);
    frame.Generate(&frame);
    EXPECT_EQ(frame.edtPassword->text().size(), 14);
    EXPECT_EQ(frame.lblPosition->text(), "14");

    frame.edtPassword->clear();
    QTest::keyClicks(frame.edtPassword, "abc");
    EXPECT_EQ(frame.edtPassword->text(), "abc");
    EXPECT_EQ(frame.pbStrength->value(), GetPasswordStrength("abc"));
    EXPECT_EQ(frame.pnlDescription->text().toStdString(), GetStrengthName(GetPasswordStrength("abc")));

    QTest::keyClicks(frame.edtPassword, "De4$Fg7&Hi");
    EXPECT_EQ(frame.edtPassword->text(), "abcDe4$Fg7&Hi");
    EXPECT_EQ(frame.pbStrength->value(), GetPasswordStrength("abcDe4$Fg7&Hi"));
    EXPECT_GT(frame.pbStrength->value(), GetPasswordStrength("abc"));

    test::Click(&frame, "btnRefresh");
    EXPECT_NE(frame.edtPassword->text(), "abcDe4$Fg7&Hi");
    EXPECT_EQ(frame.edtPassword->text().size(), 14);
}

TEST_F(GeneratorTest, CopyPutsThePasswordOnTheClipboardItWasGivenAsASecret) {
    TQlClipboard clipboard;
    TFrmRandomPassword frame(m_settings, clipboard);
    frame.Generate(&frame);
    test::Click(&frame, "btnCopy");
    EXPECT_EQ(clipboard.GetText(), frame.edtPassword->text().toStdU16String());
    EXPECT_TRUE(clipboard.HasFormat(TQlClipboard::kSecretHintFormat));
    // The given clipboard holds the copy and will clear it; the process's does not.
    EXPECT_TRUE(clipboard.Pending());
    EXPECT_TRUE(clipboard.HoldsOurCopy());
    EXPECT_FALSE(m_clipboard.Pending());
    clipboard.Clear();
}

// The options live in the settings object the frame was given, not in whichever
// one serves the process: what the given one remembers is what counts.
TEST_F(GeneratorTest, OptionsComeFromAndGoToTheSettingsItWasGiven) {
    m_settings.Set(setting::GenerateLength, 20);
    m_settings.Set(setting::AvoidAmbiguous, true);
    // Another process writes other values; the given object still holds its own.
    ASSERT_TRUE(
        platform::Registry().WriteInteger(kSettingsKey, SettingValueName(kSettingGenerateLength), 30));
    ASSERT_TRUE(platform::Registry().WriteInteger(kSettingsKey, SettingValueName(kSettingAvoidAmbiguous), 0));
    TQlSettings other;  // another object, remembering nothing
    ASSERT_EQ(other.Get(setting::GenerateLength), 30);

    TFrmRandomPassword frame(m_settings, m_clipboard);
    EXPECT_EQ(frame.Length(), 20);
    EXPECT_TRUE(frame.AvoidAmbiguous());

    QTest::keyClick(frame.tbLength, Qt::Key_Right);
    EXPECT_EQ(m_settings.Get(setting::GenerateLength), 21);
    EXPECT_EQ(StoredInt(kSettingGenerateLength), 21);
}

TEST_F(GeneratorTest, CollapsedAdvancedOptionsPersistForTheNextGenerator) {
    m_settings.Set(setting::AdvancedOpts, true);
    {
        TFrmGeneratePassword dialog(FormServices());
        dialog.show();
        TFrmRandomPassword* frame = dialog.FrmRandomPassword;
        EXPECT_EQ(dialog.windowTitle(), "Generate Password");
        EXPECT_FALSE(frame->btnAdvanced->IsCollapsed());
        EXPECT_EQ(dialog.size(), QSize(384, 264));
        // A click on the box's header strip folds it; the dialog shrinks, its buttons stay inside.
        QTest::mouseClick(frame->gbAdvanced, Qt::LeftButton, {}, QPoint(200, 6));
        EXPECT_TRUE(frame->btnAdvanced->IsCollapsed());
        EXPECT_EQ(dialog.height(), 264 - (121 - 17));
        EXPECT_EQ(frame->height(), 225 - (121 - 17));
        EXPECT_LE(dialog.btnOK->geometry().bottom(), dialog.height());
        EXPECT_GE(dialog.btnOK->y(), frame->geometry().bottom());
        EXPECT_FALSE(m_settings.GetFresh(setting::AdvancedOpts));
    }
    {
        TFrmGeneratePassword dialog(FormServices());
        TFrmRandomPassword* frame = dialog.FrmRandomPassword;
        EXPECT_TRUE(frame->btnAdvanced->IsCollapsed());
        EXPECT_EQ(dialog.height(), 264 - (121 - 17));
        test::Click(frame, "btnAdvanced");
        EXPECT_FALSE(frame->btnAdvanced->IsCollapsed());
        EXPECT_EQ(dialog.height(), 264);
        EXPECT_TRUE(m_settings.GetFresh(setting::AdvancedOpts));
    }
}

TEST_F(GeneratorTest, OptionsAtTheirExtremesStillGiveAPasswordAndOutOfRangeLengthIsClamped) {
    m_settings.Set(setting::GenerateLength, 99);
    m_settings.Set(setting::GenerateDigits, 10);
    m_settings.Set(setting::GenerateSymbols, 10);
    m_settings.Set(setting::AvoidAmbiguous, true);
    m_settings.Set(setting::AllowRepeats, false);

    TFrmGeneratePassword dialog(FormServices());
    TFrmRandomPassword* frame = dialog.FrmRandomPassword;
    EXPECT_EQ(frame->tbLength->value(), 50);
    EXPECT_EQ(frame->Length(), 50);
    EXPECT_EQ(StoredInt(kSettingGenerateLength), 50);
    EXPECT_TRUE(frame->chkAvoidAmbiguous->isChecked());
    EXPECT_FALSE(frame->chkAllowRepeats->isChecked());
    EXPECT_FALSE(frame->edtPassword->text().isEmpty());
    EXPECT_EQ(frame->lblPosition->text(), "50");
}

}  // namespace
}  // namespace quillet
