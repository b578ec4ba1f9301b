#include "desktop/field_editors.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "desktop/auto_type.h"
#include "desktop/clipboard_buttons.h"
#include "desktop/grow_memo.h"
#include "desktop/hyperlink.h"
#include "desktop/masked_edit.h"
#include "platform/errors.h"
#include "tests/desktop/editor_vault.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/screenshot.h"
#include "vault/app/settings.h"
#include "vault/items/data_types.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet {
namespace {

using test::EditorVault;
using test::TempDir;

constexpr const char* kCard = "wallet.financial.CreditCard";

// One set of the fields the editors know, under the credit card's type so the
// menu finds its texts.
TdtContents Contents(const char* fieldsJson) {
    const QByteArray json = QByteArray("[{\"set\":\"\",\"fields\":") + fieldsJson + "}]";
    return TdtContents(kCard, QJsonDocument::fromJson(json).array());
}

const char* const kFields = R"([{"name":"type","type":"menu","menuitems":["visa","mc","amex"]},)"
                            R"({"name":"born","type":"date"},)"
                            R"({"name":"expiry","type":"expiration"},)"
                            R"({"name":"notes","type":"string","grow":true},)"
                            R"({"name":"ccnum","type":"string"},)"
                            R"({"name":"cvv","type":"concealed","width":"40"},)"
                            R"({"name":"pin","type":"concealed"},)"
                            R"({"name":"site","type":"string","href":true}])";

// Addresses the editors would have opened, kept instead.
class RecordingUrlOpener : public IQlUrlOpener {
public:
    bool StartProgram(const std::string&, const std::vector<std::string>&) override { return false; }
    bool OpenUrl(const QUrl& url) override {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

class FieldEditors : public ::testing::Test {
protected:
    FieldEditors() {
        settings.Set(setting::ConcealPasswords, true);
        parent.resize(500, 600);
    }

    // Editors of the one set for the item, in the given mode.
    TQlControls Build(const TQlItem* item, bool readOnly, const TdtContents& c) {
        TQlControls editors;
        int y = 10;
        CreateSetEditors(Services(), &parent, item, editors, readOnly, y, 0, c);
        bottom = y;
        return editors;
    }

    template <typename W>
    W* Find(const char* name) {
        W* w = test::Control<W>(parent, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The fixture's settings, opener, dialogs and clipboard, the desktop's
    // auto-type.
    TQlFormServices Services() { return {settings, clipboard, dialogs, beep, opener, *autoType}; }

    test::ScopedUserEnvironment env;
    TQlSettings settings;  // fresh for each test
    TQlDesktopBeep beep;
    TQlClipboard clipboard;
    RecordingUrlOpener opener;
    TQlQtDialogs dialogs;
    const std::unique_ptr<IQlAutoType> autoType = CreateDesktopAutoType(settings, dialogs, nullptr);
    TempDir scratch;
    EditorVault vault{scratch / "Test.tamberkeychain", settings};
    TdtContents contents = Contents(kFields);
    QWidget parent;
    int bottom = 0;
};

struct DisplayCase {
    const char* name;
    const char* secure;
    const char* field;  // type, born or expiry
    const char* want;
};
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayTexts : public FieldEditors, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayTexts, ReadOnlyEditorShowsTheStoredValue) {
    const DisplayCase& c = GetParam();
    auto item = vault.MakeItem(kCard, c.secure);
    Build(item.get(), true, contents);
    auto* edit = Find<QLineEdit>(c.field);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.want));
    EXPECT_TRUE(edit->isReadOnly());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DisplayTexts,
    ::testing::Values(
        DisplayCase{"MenuItemShowsItsText", R"({"type":"mc"})", "type", "MasterCard"},
        DisplayCase{"MenuItemInOtherCase", R"({"type":"AMEX"})", "type", "American Express"},
        DisplayCase{"MenuValueNotInTheMenuShowsRaw", R"({"type":"Bank Card"})", "type", "Bank Card"},
        DisplayCase{"DateFull", R"({"born_dd":15,"born_mm":3,"born_yy":"1980"})", "born",
                    "03 (March) 15, 1980"},
        DisplayCase{"DateYearOnly", R"({"born_yy":"1980"})", "born", "1980"},
        DisplayCase{"DateMonthAndYear", R"({"born_mm":3,"born_yy":"1980"})", "born", "03 (March) , 1980"},
        DisplayCase{"DateMonthStoredAsText", R"({"born_dd":"1","born_mm":"12","born_yy":"2001"})", "born",
                    "12 (December) 1, 2001"},
        DisplayCase{"DateNothingStored", R"({})", "born", ""},
        DisplayCase{"Expiration", R"({"expiry_mm":7,"expiry_yy":"2030"})", "expiry", "07 (July) 2030"},
        DisplayCase{"ExpirationMonthNotANumber", R"({"expiry_mm":"soon","expiry_yy":"2030"})", "expiry",
                    "soon 2030"},
        DisplayCase{"ExpirationMonthOutOfRange", R"({"expiry_mm":13,"expiry_yy":"2030"})", "expiry",
                    "13 2030"},
        DisplayCase{"ExpirationYearOnly", R"({"expiry_yy":"2030"})", "expiry", "2030"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FieldEditors, EditModeRoundTripStoresNumbersTextsAndLineBreaksAsOtherInstallationsDo) {
    auto item = vault.MakeItem(kCard, R"({"type":"MC","born_dd":15,"born_mm":3,"born_yy":"1980",)"
                                      R"("expiry_mm":"7","expiry_yy":"2030","notes":"one\r\ntwo",)"
                                      R"("ccnum":"4111\r\n1111","cvv":"123","pin":"9999","site":"x"})");
    const TQlControls editors = Build(item.get(), false, contents);

    // What the editors show of the stored values.
    EXPECT_EQ(Find<QComboBox>("type")->currentText(), "MasterCard");
    EXPECT_EQ(Find<QComboBox>("born_dd")->currentText(), "15");
    EXPECT_EQ(Find<QComboBox>("born_mm")->currentText(), "03 (March)");
    EXPECT_EQ(Find<QComboBox>("expiry_mm")->currentText(), "07 (July)");
    EXPECT_EQ(Find<QPlainTextEdit>("notes")->toPlainText(), "one\ntwo");

    // The user's changes.
    Find<QComboBox>("type")->setCurrentIndex(2);
    Find<QComboBox>("born_dd")->setCurrentIndex(0);
    Find<QComboBox>("born_mm")->setCurrentIndex(11);
    Find<QLineEdit>("born_yy")->setText("1999");
    Find<QComboBox>("expiry_mm")->setCurrentIndex(0);
    Find<QLineEdit>("expiry_yy")->setText("31");
    auto* notes = Find<QPlainTextEdit>("notes");
    notes->moveCursor(QTextCursor::End);
    QTest::keyClick(notes, Qt::Key_Return);
    QTest::keyClicks(notes, "three");
    Find<QLineEdit>("pin")->setText(QString::fromUtf8("äöü €"));

    SaveFieldEditors(editors, *item, contents);
    item->Save();

    EXPECT_EQ(
        vault.PeerSecure(*item, "__import__('json').dumps(j, sort_keys=True, ensure_ascii=False)", scratch),
        R"({"born_dd": 1, "born_mm": 12, "born_yy": "1999", "ccnum": "4111\r\n1111", "cvv": "123", )"
        R"("expiry_mm": 1, "expiry_yy": "31", "notes": "one\r\ntwo\r\nthree", "pin": "äöü €", )"
        R"("site": "x", "type": "amex"})");
}

TEST_F(FieldEditors, MenuValueOutsideTheMenuHasNoSelectionAndSavesAsEmpty) {
    auto item = vault.MakeItem(kCard, R"({"type":"Bank Card"})");
    const TQlControls editors = Build(item.get(), false, contents);
    EXPECT_EQ(Find<QComboBox>("type")->currentIndex(), -1);
    EXPECT_EQ(Find<QComboBox>("born_dd")->currentIndex(), -1);
    SaveFieldEditors(editors, *item, contents);
    item->Save();
    // Lists without a selection write nothing; the menu writes the empty text.
    EXPECT_EQ(vault.PeerSecure(*item, "(repr(j['type']), 'born_dd' in j, 'born_mm' in j, 'expiry_mm' in j)",
                               scratch),
              "(\"''\", False, False, False)");
}

TEST_F(FieldEditors, FieldOfUnknownTypeIsRefusedWhenBuiltAndWhenSaved) {
    const TdtContents unknown = Contents(R"([{"name":"ccnum","type":"barcode"}])");
    try {
        Build(nullptr, false, unknown);
        FAIL() << "built an editor for a field of no known type";
    } catch (const EQuillet& e) {
        EXPECT_STREQ(e.what(), "Unknown field type.");
    }
    // An editor made for another template that names such a field at its place.
    auto item = vault.MakeItem(kCard, R"({"ccnum":"1"})");
    QWidget other;
    other.resize(500, 200);
    TQlControls editors;
    int y = 0;
    CreateSetEditors(Services(), &other, item.get(), editors, false, y, 0,
                     Contents(R"([{"name":"ccnum","type":"string"}])"));
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_THROW(SaveFieldEditors(editors, *item, unknown), EQuillet);
}

TEST_F(FieldEditors, ReadOnlyLayoutFollowsTheTemplate) {
    auto item = vault.MakeItem(kCard, R"({"cvv":"123","pin":"9999","site":"https://example.com/login",)"
                                      R"("notes":"a\r\nb\r\nc"})");
    Build(item.get(), true, contents);
    const TEditorMargins m = EditorMargins(true);

    // A template width narrower than the room is kept and does not stretch.
    auto* cvv = Find<TQlEdit>("cvv");
    auto* pin = Find<TQlEdit>("pin");
    EXPECT_EQ(cvv->geometry().left(), kEditorLeft);
    EXPECT_EQ(cvv->width(), 40);
    EXPECT_EQ(pin->width(), 500 - kEditorLeft - m.Margin - (m.Margin + 42));

    // Concealed fields are masked, with the copy and Auto-Type pair beside them.
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pin->text(), "9999");
    auto* buttons = Find<TClipboardButtons>("pin_buttons");
    EXPECT_EQ(buttons->geometry(), QRect(pin->geometry().right() + 1 + m.Margin, pin->y(), 42,
                                         pin->height() < 23 ? 22 : pin->height()));
    EXPECT_EQ(buttons->GetEdit(), pin);

    // A hyperlink field shows a link; the grow field is as high as its lines.
    auto* site = Find<TQlStaticText>("site");
    EXPECT_TRUE(site->IsLink());
    QTest::mouseClick(site, Qt::LeftButton);  // through the opener the editors were handed
    EXPECT_EQ(opener.opened, QStringList{"https://example.com/login"});
    auto* notes = Find<TGrowMemo>("notes");
    EXPECT_TRUE(notes->isReadOnly());
    EXPECT_EQ(notes->height(), 3 * notes->LineHeight() + 4 + 2 * notes->frameWidth());

    // Widening the frame stretches the stretching editors and moves the buttons
    // along, also when it was widened before it showed.
    const int pinWidth = pin->width();
    const int buttonsLeft = buttons->x();
    parent.resize(600, 600);
    parent.show();
    test::SaveScreenshot(&parent, "field_editors_card");
    EXPECT_EQ(pin->width(), pinWidth + 100);
    EXPECT_EQ(buttons->x(), buttonsLeft + 100);
    EXPECT_EQ(cvv->width(), 40);

    // Editors follow each other without overlapping.
    QList<QWidget*> rows = {Find<QLineEdit>("type"),
                            Find<QLineEdit>("born"),
                            Find<QLineEdit>("expiry"),
                            notes,
                            Find<QLineEdit>("ccnum"),
                            cvv,
                            pin,
                            site};
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << rows[i]->objectName().toStdString();
    EXPECT_GT(bottom, site->geometry().bottom());
}

TEST_F(FieldEditors, ConcealedFieldsAreMaskedAsTheSettingSaysInBothModes) {
    auto item = vault.MakeItem(kCard, R"({"pin":"9999"})");
    for (const bool conceal : {true, false}) {
        settings.Set(setting::ConcealPasswords, conceal);
        for (const bool readOnly : {true, false}) {
            QWidget frame;
            frame.resize(500, 600);
            TQlControls editors;
            int y = 0;
            CreateSetEditors(Services(), &frame, item.get(), editors, readOnly, y, 0, contents);
            auto* pin = test::Control<TQlEdit>(frame, "pin");
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->echoMode(), conceal ? QLineEdit::Password : QLineEdit::Normal)
                << "conceal " << conceal << ", read-only " << readOnly;
            EXPECT_EQ(test::HasControl<TClipboardButtons>(frame, "pin_buttons"), readOnly);
        }
    }
}

TEST_F(FieldEditors, AnAddressWithoutSchemeIsPlainTextAndEmptyAddressesStayEdits) {
    auto item = vault.MakeItem(kCard, R"({"site":"www.example.com"})");
    Build(item.get(), true, contents);
    auto* site = Find<TQlStaticText>("site");
    EXPECT_FALSE(site->IsLink());
    EXPECT_EQ(site->text(), "www.example.com");

    QWidget empty;
    empty.resize(500, 600);
    auto blank = vault.MakeItem(kCard, R"({})");
    TQlControls editors;
    int y = 0;
    CreateSetEditors(Services(), &empty, blank.get(), editors, true, y, 0, contents);
    EXPECT_TRUE(test::HasControl<QLineEdit>(empty, "site"));
}

TEST(FieldCaptions, LongCaptionsAreCutWithAnEllipsisBeforeTheColon) {
    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(FitCaption("Bank", metrics, 144), "Bank:");
    const QString longCaption = "Telephone number of the local branch office";
    const QString fitted = FitCaption(longCaption, metrics, 144);
    EXPECT_TRUE(fitted.endsWith(QString(QChar(0x2026)) + ":")) << fitted.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(fitted), 144);
    EXPECT_TRUE(longCaption.startsWith(fitted.chopped(2)));
}

TEST_F(FieldEditors, ACaptionCutToTheColumnShowsWholeAsAToolTip) {
    const QByteArray json = R"([{"set":"","fields":[{"name":"wireless_password","type":"concealed"},)"
                            R"({"name":"name","type":"string"}]}])";
    const TdtContents router("wallet.computer.Router", QJsonDocument::fromJson(json).array());
    for (bool readOnly : {true, false}) {
        QWidget form;
        form.resize(500, 300);
        TQlControls editors;
        int y = 0;
        CreateSetEditors(Services(), &form, nullptr, editors, readOnly, y, 0, router);
        auto* cut = test::Control<QLabel>(form, "wireless_password_caption");
        auto* whole = test::Control<QLabel>(form, "name_caption");
        ASSERT_TRUE(cut && whole);
        ASSERT_TRUE(cut->text().endsWith(QString(QChar(0x2026)) + ":")) << cut->text().toStdString();
        EXPECT_EQ(cut->toolTip(), "Wireless Network Password") << readOnly;
        EXPECT_EQ(whole->text(), "Base Station Name:");
        EXPECT_EQ(whole->toolTip(), "") << readOnly;
    }
}

TEST(FieldEditorTags, TagsFindTheirFieldAndOutOfRangeFindsNone) {
    const TdtContents c = Contents(kFields);
    QWidget editor;
    editor.setProperty("tag", EditorTag(5, 0));
    ASSERT_NE(FieldOfEditor(c, &editor), nullptr);
    EXPECT_EQ(FieldOfEditor(c, &editor)->GetName(), "cvv");
    editor.setProperty("tag", EditorTag(8, 0));
    EXPECT_EQ(FieldOfEditor(c, &editor), nullptr);
    editor.setProperty("tag", EditorTag(0, 1));
    EXPECT_EQ(FieldOfEditor(c, &editor), nullptr);
}

}  // namespace
}  // namespace quillet
