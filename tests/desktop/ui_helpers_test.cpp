#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <functional>

#include "desktop/anchors.h"
#include "desktop/auto_type.h"
#include "desktop/clipboard_buttons.h"
#include "desktop/gradient.h"
#include "desktop/grow_memo.h"
#include "desktop/masked_edit.h"
#include "vault/app/settings.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/speed_button.h"

namespace quillet {
namespace {

TEST(MaskedEdit, MaskingSwitchesOnlyEditsWithAPasswordCharacter) {
    TQlTntEdit secret;
    secret.setText("hunter2");
    secret.SetPasswordChar(true);
    EXPECT_EQ(secret.echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &secret), 0x2022);
    secret.SetMasked(false);
    EXPECT_EQ(secret.echoMode(), QLineEdit::Normal);
    secret.SetMasked(true);
    EXPECT_EQ(secret.echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret.text(), "hunter2");

    TQlEdit plain;
    plain.SetMasked(true);
    EXPECT_EQ(plain.echoMode(), QLineEdit::Normal);
}

// A concealed field that the person types into: a click shows nothing, what
// they type shows, a stored value never does, and leaving masks it again.
struct RevealCase {
    const char* name;
    const char* stored;
    std::function<void(TQlTntEdit*)> act;
    QLineEdit::EchoMode whileFocused;
    const char* text;
};

void PrintTo(const RevealCase& c, std::ostream* os) {
    *os << c.name;
}

class RevealWhileTyping : public ::testing::TestWithParam<RevealCase> {};

TEST_P(RevealWhileTyping, ShowsOnlyWhatIsTyped) {
    const RevealCase& c = GetParam();
    QWidget form;
    auto* secret = new TQlTntEdit(&form);
    auto* other = new QLineEdit(&form);
    secret->setGeometry(0, 0, 200, 24);
    other->setGeometry(0, 30, 200, 24);
    secret->setText(c.stored);
    secret->SetPasswordChar(true);
    secret->SetRevealWhileTyping(true);
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
    QTest::mouseClick(secret, Qt::LeftButton, {}, secret->rect().center());
    ASSERT_TRUE(secret->hasFocus());
    c.act(secret);
    EXPECT_EQ(secret->echoMode(), c.whileFocused);
    EXPECT_EQ(secret->text(), c.text);
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    // Back again: still masked until typed into anew.
    QTest::mouseClick(secret, Qt::LeftButton, {}, secret->rect().center());
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RevealWhileTyping,
    ::testing::Values(RevealCase{"ClickAlone", "hunter2", [](TQlTntEdit*) {}, QLineEdit::Password, "hunter2"},
                      RevealCase{"MovingAround", "hunter2",
                                 [](TQlTntEdit* e) {
                                     QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
                                     QTest::keyClick(e, Qt::Key_Home);
                                 },
                                 QLineEdit::Password, "hunter2"},
                      RevealCase{"AddingToAStoredValue", "hunter2",
                                 [](TQlTntEdit* e) {
                                     QTest::keyClick(e, Qt::Key_End);
                                     QTest::keyClicks(e, "x");
                                 },
                                 QLineEdit::Password, "hunter2x"},
                      RevealCase{"TypingIntoAnEmptyField", "",
                                 [](TQlTntEdit* e) { QTest::keyClicks(e, "abc"); }, QLineEdit::Normal, "abc"},
                      RevealCase{"ReplacingAllOfIt", "hunter2",
                                 [](TQlTntEdit* e) {
                                     QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
                                     QTest::keyClicks(e, "new");
                                 },
                                 QLineEdit::Normal, "new"},
                      RevealCase{"ErasingItAndTypingAnew", "ab",
                                 [](TQlTntEdit* e) {
                                     QTest::keyClick(e, Qt::Key_End);
                                     QTest::keyClick(e, Qt::Key_Backspace);
                                     QTest::keyClick(e, Qt::Key_Backspace);
                                     QTest::keyClicks(e, "cd");
                                 },
                                 QLineEdit::Normal, "cd"}),
    [](const ::testing::TestParamInfo<RevealCase>& info) { return std::string(info.param.name); });

// A form of two group boxes, the upper one with a collapse button in its header.
class CollapseButton : public ::testing::Test {
protected:
    CollapseButton() {
        form.resize(300, 330);
        upper->setGeometry(10, 10, 280, 150);
        lower->setGeometry(10, 170, 280, 150);
        button->setGeometry(0, 0, 280, 20);
        edit->setGeometry(10, 40, 200, 22);
        lowerEdit->setGeometry(10, 40, 200, 22);
        button->SetGroupBox(upper);
        button->OnChange = [this](TQlSpeedButton*) { ++changes; };
    }

    QWidget form;
    QGroupBox* upper = new QGroupBox(&form);
    QGroupBox* lower = new QGroupBox(&form);
    TQlSpeedButton* button = new TQlSpeedButton(upper);
    QLineEdit* edit = new QLineEdit(upper);
    QLineEdit* lowerEdit = new QLineEdit(lower);
    int changes = 0;
};

TEST_F(CollapseButton, FoldingMovesTheBoxesBelowShrinksTheFormAndSkipsTheFoldedControls) {
    EXPECT_FALSE(button->IsCollapsed());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->IsCollapsed());
    EXPECT_EQ(upper->height(), 20);
    EXPECT_EQ(lower->y(), 170 - 130);
    EXPECT_EQ(form.height(), 330 - 130);
    EXPECT_EQ(changes, 1);

    form.show();
    QApplication::setActiveWindow(&form);
    lowerEdit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(lowerEdit, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), edit);
    EXPECT_EQ(edit->focusPolicy(), Qt::NoFocus);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->IsCollapsed());
    EXPECT_EQ(upper->height(), 150);
    EXPECT_EQ(lower->y(), 170);
    EXPECT_EQ(form.height(), 330);
    EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(changes, 2);

    // Asking for the state it has changes nothing.
    button->SetCollapsed(false);
    EXPECT_EQ(changes, 2);
}

TEST_F(CollapseButton, StateBitmapsFollowTheState) {
    const QImage collapsed = TQlSpeedButton::GetStateBitmap(0);
    const QImage expanded = TQlSpeedButton::GetStateBitmap(1);
    ASSERT_FALSE(collapsed.isNull());
    EXPECT_NE(collapsed, expanded);
    EXPECT_NE(TQlSpeedButton::GetStateBitmap(2), expanded);
    EXPECT_TRUE(TQlSpeedButton::GetStateBitmap(3).isNull());
}

TEST(ParentForms, FramesAndTheFormInnermostFirst) {
    QWidget form;
    auto* frame = new QWidget(&form);
    MarkAsFrame(frame);
    auto* panel = new QWidget(frame);
    auto* control = new QWidget(panel);
    EXPECT_EQ(GetParentForms(control), (TParentForms{frame, &form}));
}

// A memo in a box with a box below it, as in an item dialog.
class GrowMemo : public ::testing::Test {
protected:
    GrowMemo() {
        form.resize(300, 300);
        box->setGeometry(0, 0, 300, 100);
        below->setGeometry(0, 110, 300, 80);
        buttonBar->setGeometry(0, 260, 300, 40);
        SetAnchors(buttonBar, akLeft | akBottom);
        memo->setGeometry(10, 20, 200, 30);
        memo->OnGrow = [this](TGrowMemo*) { ++grown; };
    }
    QWidget form;
    QGroupBox* box = new QGroupBox(&form);
    QGroupBox* below = new QGroupBox(&form);
    QWidget* buttonBar = new QWidget(&form);
    TGrowMemo* memo = new TGrowMemo(box);
    int grown = 0;
};

TEST_F(GrowMemo, TypedLinesGrowEverythingAroundAndMoveWhatIsBelow) {
    memo->AdjustHeight(false);
    const int one = memo->height();
    form.show();
    QApplication::setActiveWindow(&form);
    memo->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(memo, "first");
    EXPECT_EQ(memo->height(), one);
    QTest::keyClick(memo, Qt::Key_Return);
    const int line = memo->LineHeight();
    EXPECT_EQ(memo->height(), one + line);
    EXPECT_EQ(box->height(), 100 + line);
    EXPECT_EQ(form.height(), 300 + line);
    EXPECT_EQ(below->y(), 110 + line);
    EXPECT_EQ(buttonBar->y(), 260 + line);  // anchored at the bottom: follows the form's edge
    EXPECT_EQ(grown, 1);

    QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(memo->height(), one);
    EXPECT_EQ(below->y(), 110);
    EXPECT_EQ(form.height(), 300);
}

TEST_F(GrowMemo, TextSetByTheProgramGrowsOnlyTheMemo) {
    memo->setPlainText("a\nb\nc");
    EXPECT_EQ(memo->height(), 3 * memo->LineHeight() + 4 + 2 * memo->frameWidth());
    EXPECT_EQ(box->height(), 100);
    EXPECT_EQ(below->y(), 110);
    EXPECT_EQ(grown, 0);
}

TEST_F(GrowMemo, AllTheLinesAreShownWithoutScrolling) {
    memo->setPlainText("one\ntwo\nthree\nfour");
    form.show();
    QApplication::processEvents();
    // The last block's rectangle holds the bottom margin; the top one comes first.
    qreal height = memo->document()->documentMargin();
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        height += memo->document()->documentLayout()->blockBoundingRect(b).height();
    EXPECT_LE(height, memo->viewport()->height());
}

TEST(ClipboardButtons, HalvesCopyTheBoundEditAsASecret) {
    TQlClipboard clipboard;
    TQlQtDialogs dialogs;
    TQlSettings settings;
    const auto autoType = CreateDesktopAutoType(settings, dialogs, nullptr);
    QWidget form;
    auto* edit = new QLineEdit(&form);
    edit->setText("4111 1111");
    edit->setEchoMode(QLineEdit::Password);
    auto* buttons = new TClipboardButtons(clipboard, *autoType, &form);
    buttons->SetEdit(edit);
    buttons->setGeometry(200, 0, 42, 22);
    form.show();
    EXPECT_EQ(buttons->CopyButton()->geometry(), QRect(0, 0, 21, 22));
    EXPECT_EQ(buttons->AutoTypeButton()->geometry(), QRect(21, 0, 21, 22));
    EXPECT_EQ(buttons->CopyButton()->toolTip(), "Copy to Clipboard");
    EXPECT_EQ(buttons->AutoTypeButton()->toolTip(), "Auto-Type");

    QTest::mouseClick(buttons->CopyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard.GetText(), u"4111 1111");
    EXPECT_TRUE(clipboard.HasFormat(TQlClipboard::kSecretHintFormat));
    EXPECT_TRUE(clipboard.Pending());
    clipboard.Clear();

    // The edit gone, the buttons do nothing.
    delete edit;
    EXPECT_EQ(buttons->GetEdit(), nullptr);
    QTest::mouseClick(buttons->CopyButton(), Qt::LeftButton);
    EXPECT_TRUE(clipboard.GetText().empty());
}

class MockAutoType : public IQlAutoType {
public:
    MOCK_METHOD(bool, Available, (QString * why), (override));
    MOCK_METHOD(TWindowHandle, FindAutoTypeTarget, (), (override));
    MOCK_METHOD(int, ConfirmAutoType, (QWidget * owner, const QString& what, TWindowHandle& target),
                (override));
    MOCK_METHOD(TAutoTypeResult, TypeText, (TWindowHandle target, const QString& text), (override));
    MOCK_METHOD(TAutoTypeResult, TypeLogin,
                (TWindowHandle target, const QString& userName, const QString& password, bool pressEnter),
                (override));
};

TEST(ClipboardButtons, AutoTypeTypesIntoTheWindowTheUserConfirms) {
    using ::testing::_;
    using ::testing::DoAll;
    using ::testing::Return;
    using ::testing::SetArgReferee;
    MockAutoType autoType;
    TQlClipboard clipboard;
    QWidget form;
    auto* edit = new QLineEdit("9876", &form);
    auto* buttons = new TClipboardButtons(clipboard, autoType, &form);
    buttons->SetEdit(edit);
    buttons->SetWhatText(u"PIN");
    buttons->setGeometry(200, 0, 42, 22);
    form.show();
    ::testing::InSequence order;
    // No window to type into: nothing is asked.
    EXPECT_CALL(autoType, FindAutoTypeTarget()).WillOnce(Return(0));
    // The user cancels.
    EXPECT_CALL(autoType, FindAutoTypeTarget()).WillOnce(Return(42));
    EXPECT_CALL(autoType, ConfirmAutoType(&form, QString("PIN"), _)).WillOnce(Return(mrCancel));
    // The user picks another window and agrees.
    EXPECT_CALL(autoType, FindAutoTypeTarget()).WillOnce(Return(42));
    EXPECT_CALL(autoType, ConfirmAutoType(&form, QString("PIN"), _))
        .WillOnce(DoAll(SetArgReferee<2>(TWindowHandle(77)), Return(mrOk)));
    EXPECT_CALL(autoType, TypeText(TWindowHandle(77), QString("9876")))
        .WillOnce(Return(TAutoTypeResult::Typed));
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(buttons->AutoTypeButton(), Qt::LeftButton);
}

TEST(Gradient, FillsFromTheStartToTheEndColour) {
    QImage image(40, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    GradientFillRect(painter, image.rect(), GradientLightColor(), true, GradientDarkColor());
    painter.end();
    EXPECT_GT(GradientLightColor().lightness(), GradientDarkColor().lightness());
    EXPECT_GT(image.pixelColor(20, 0).lightness(), image.pixelColor(20, 99).lightness());
    EXPECT_EQ(image.pixelColor(0, 50), image.pixelColor(39, 50));

    QPainter across(&image);
    GradientFillRect(across, image.rect(), Qt::black, false, Qt::white);
    across.end();
    EXPECT_LT(image.pixelColor(0, 50).lightness(), image.pixelColor(39, 50).lightness());
    EXPECT_EQ(image.pixelColor(10, 0), image.pixelColor(10, 99));
}

}  // namespace
}  // namespace quillet
