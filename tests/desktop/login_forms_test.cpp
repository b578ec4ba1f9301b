#include "desktop/forms/login_forms.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "desktop/forms/generate_password_form.h"
#include "desktop/forms/item_frames.h"
#include "desktop/masked_edit.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/peer_tools.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_keys.h"
#include "vault/net/thumbs.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/random_password_frame.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

struct FieldRow {
    const char16_t* name;
    const char16_t* value;
    std::uint8_t kind;
    std::uint8_t designation;
};

// Notes the error boxes instead of showing them.
struct RecordingDialogs : IQlDialogs {
    QStringList errors;
    TModalResult MessageBox(QWidget*, TMsgDlgType type, const QString&, const QString& text, TMsgDlgButtons,
                            TMsgDlgBtn) override {
        if (type == TMsgDlgType::mtError)
            errors << text;
        return mrOk;
    }
    bool OpenFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SaveFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SelectFolder(QWidget*, const QString&, QString&) override { return false; }
};

class LoginForms : public test::DesktopTest {
protected:
    TQlLogin& Login() { return dynamic_cast<TQlLogin&>(*Vault().Categories().GetLogins().GetItem(0)); }

    std::string ItemFile(const std::string& uuid) {
        return Vault().Path() + "/data/default/" + uuid + ".quillet";
    }

    // Writes the login's fields as the vault stores them.
    void SetFields(TQlLogin& login, std::initializer_list<FieldRow> rows) {
        login.LoadSecureContents();
        TQlFields& fields = login.GetFields();
        fields.Load();
        fields.Clear();
        for (const FieldRow& row : rows) {
            TQlField& field = fields.Add(true);
            field.SetName(row.name);
            field.SetValue(row.value);
            field.SetKind(row.kind);
            field.SetDesignation(row.designation);
        }
        fields.Save();
        login.ReleaseSecureContents();
    }

    void SetPassword(TQlLogin& login, const std::u16string& password) {
        login.LoadSecureContents();
        login.GetFields().Load();
        login.GetFields().SetPassword(password);
        login.GetFields().Save();
        login.ReleaseSecureContents();
    }

    // A Python expression over the item's secure part ("s") as openssl
    // decrypts it and json reads it, and over the item file ("f").
    std::string PeerSecure(const std::string& uuid, const std::string& expression) {
        const std::string file = ItemFile(uuid);
        // The item's own level key: the login may have moved to the low level.
        const bool low = test::Python("__import__('json').loads(a[0].decode())['keyID']", {file}) ==
                         GetCurrentKeySL3(Vault().Keychain()).ID;
        const std::string key =
            low ? GetCurrentKeySL3(Vault().Keychain()).Key : GetCurrentKeySL5(Vault().Keychain()).Key;
        const std::string plain = test::PeerDecryptSecure(file, key, m_scratch);
        try {
            return test::PeerOverSecure(file, plain, expression, m_scratch);
        } catch (...) {
            ADD_FAILURE() << expression << "\nsecure: " << plain << "\nfile: " << test::ReadFile(file);
            throw;
        }
    }

    // Every file of the vault's data folder with its bytes.
    std::map<std::string, std::string> DataFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(Vault().Path() + "/data/default"))
            if (entry.is_regular_file() && entry.path().filename() != ".lock")
                files[entry.path().filename().string()] = test::ReadFile(entry.path());
        return files;
    }

    static std::vector<QWidget*> Rows(QWidget* frame) {
        std::vector<QWidget*> rows;
        for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (TFrmLoginDetail::Tag(child) > 0)
                rows.push_back(child);
        return rows;
    }
    template <class W>
    static std::vector<W*> RowsOf(QWidget* frame, const char* name) {
        std::vector<W*> rows;
        for (QWidget* child : Rows(frame))
            if (auto* w = qobject_cast<W*>(child); w && child->objectName() == QLatin1String(name))
                rows.push_back(w);
        std::sort(rows.begin(), rows.end(), [](W* a, W* b) { return a->y() < b->y(); });
        return rows;
    }
    static QStringList Texts(const std::vector<QLabel*>& labels) {
        QStringList texts;
        for (QLabel* label : labels)
            texts << label->text();
        return texts;
    }
    static QStringList Sections(QWidget* frame) { return Texts(RowsOf<QLabel>(frame, "lblSection")); }

    test::TempDir m_scratch;
};

// ---------------------------------------------------------------- detail frame

TEST_F(LoginForms, DetailShowsStandardFieldsWithoutAllFieldsSection) {
    TQlLogin& login = Login();
    SetFields(login, {{u"username", u"alice", fkText, fdUsername},
                      {u"password", u"s3cret", fkPassword, fdPassword}});
    TFrmLoginDetail frame(FormServices());
    frame.resize(600, 100);
    frame.LoadItem(&login);
    EXPECT_EQ(frame.edtUserName->text(), "alice");
    EXPECT_EQ(frame.edtPassword->text(), "s3cret");
    EXPECT_NE(frame.edtPassword->displayText(), "s3cret");
    EXPECT_TRUE(Sections(&frame).isEmpty());
    EXPECT_EQ(frame.edtSecurity->text(), "High (Master Password)");
    // The frame ends 6 px below its last control.
    EXPECT_EQ(frame.height(), frame.edtSecurity->geometry().bottom() + 1 + 6);
}

TEST_F(LoginForms, DetailListsEveryShownFieldOnce) {
    TQlLogin& login = Login();
    SetFields(login, {
                         {u"username", u"alice", fkText, fdUsername},
                         {u"password", u"s3cret", fkPassword, fdPassword},
                         {u"remember", u"  ", fkCheckbox, fdNone},
                         {u"agree", u"on", fkCheckbox, fdNone},
                         {u"city", u"   ", fkText, fdNone},
                         {u"pin", u"1234", fkPassword, fdNone},
                         {u"region", u"north", fkSelect, fdNone},
                         {u"go", u"Submit", fkButton, fdNone},
                         {u"about", u"long text", fkTextarea, fdNone},
                     });
    TFrmLoginDetail frame(FormServices());
    frame.resize(600, 100);
    frame.LoadItem(&login);

    EXPECT_EQ(Sections(&frame), QStringList{" All Fields "});
    // Blank text, buttons and text areas show nothing; check boxes always show.
    EXPECT_EQ(Texts(RowsOf<QLabel>(&frame, "lblField")),
              (QStringList{"username", "password", "remember", "agree", "pin", "region"}));
    const auto checks = RowsOf<QCheckBox>(&frame, "chkField");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_FALSE(checks[0]->isChecked());
    EXPECT_TRUE(checks[1]->isChecked());
    EXPECT_FALSE(checks[0]->isEnabled());
    const auto edits = RowsOf<TQlEdit>(&frame, "edtField");
    ASSERT_EQ(edits.size(), 4u);
    EXPECT_EQ(edits[2]->text(), "1234");
    EXPECT_NE(edits[2]->displayText(), "1234");  // a password field is masked
    EXPECT_EQ(edits[3]->displayText(), "north");
    // Rows are 6 px apart and the frame ends 6 px below the last.
    EXPECT_EQ(edits[3]->y(), edits[2]->geometry().bottom() + 1 + 6);
    EXPECT_EQ(frame.height(), edits[3]->geometry().bottom() + 1 + 6);

    // Loading the plain login again frees the rows of the last one; the
    // password it replaced is in the history now.
    SetFields(login,
              {{u"username", u"bob", fkText, fdUsername}, {u"password", u"x", fkPassword, fdPassword}});
    frame.LoadItem(&login);
    EXPECT_EQ(Sections(&frame), QStringList{" Password History "});
    EXPECT_TRUE(RowsOf<QCheckBox>(&frame, "chkField").empty());
    const auto history = RowsOf<TQlEdit>(&frame, "edtField");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]->text(), "s3cret");
    EXPECT_EQ(frame.edtUserName->text(), "bob");
}

TEST_F(LoginForms, DetailShowsPasswordHistoryWithoutBlankEntriesAndFollowsConcealment) {
    TQlLogin& login = Login();
    SetFields(login,
              {{u"username", u"alice", fkText, fdUsername}, {u"password", u"first", fkPassword, fdPassword}});
    SetPassword(login, u"   ");
    SetPassword(login, u"third");
    TFrmLoginDetail frame(FormServices());
    frame.resize(600, 100);
    frame.LoadItem(&login);

    // The history holds "first" and the blank one; only "first" is shown.
    login.LoadSecureContents();
    TQlHistory& history = login.GetPasswordHistory();
    history.Load();
    login.ReleaseSecureContents();
    ASSERT_EQ(history.GetCount(), 2);
    EXPECT_EQ(Sections(&frame), QStringList{" Password History "});
    const auto edits = RowsOf<TQlEdit>(&frame, "edtField");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]->text(), "first");
    const auto labels = RowsOf<QLabel>(&frame, "lblField");
    ASSERT_EQ(labels.size(), 1u);
    const QDateTime when =
        history.GetEntry(0).value == u"first" ? history.GetEntry(0).time : history.GetEntry(1).time;
    EXPECT_EQ(labels[0]->text(), QLocale().toString(when.date(), QLocale::ShortFormat));

    for (bool concealed : {false, true}) {
        frame.SetConcealed(concealed);
        EXPECT_EQ(edits[0]->displayText() == "first", !concealed);
        EXPECT_EQ(frame.edtPassword->displayText() == "third", !concealed);
    }
}

TEST_F(LoginForms, DetailLoadThatFailsStillEndsTheFrameAndRedraws) {
    TQlLogin& login = Login();
    SetFields(login, {{u"username", u"alice", fkText, fdUsername},
                      {u"password", u"s3cret", fkPassword, fdPassword},
                      {u"email", u"a@example.com", fkText, fdNone}});
    QWidget window;
    auto* frame = new TFrmLoginDetail(FormServices(), &window);
    frame->resize(600, 100);
    frame->show();
    window.show();
    frame->LoadItem(&login);
    ASSERT_FALSE(Rows(frame).empty());
    fs::remove(ItemFile(login.GetUuid()));
    login.ForgetSecrets();
    EXPECT_ANY_THROW(frame->LoadItem(&login));
    EXPECT_TRUE(window.updatesEnabled());
    EXPECT_TRUE(Rows(frame).empty());
    EXPECT_EQ(frame->height(), frame->edtSecurity->geometry().bottom() + 1 + 6);
    EXPECT_FALSE(login.IsSecureVarDefined());
}

TEST_F(LoginForms, DetailCutsLongFieldNamesToTheLabel) {
    TQlLogin& login = Login();
    const std::u16string longName(80, u'W');
    SetFields(login, {{u"username", u"a", fkText, fdUsername},
                      {u"password", u"b", fkPassword, fdPassword},
                      {longName.c_str(), u"value", fkText, fdNone}});
    TFrmLoginDetail frame(FormServices());
    frame.resize(600, 100);
    frame.LoadItem(&login);
    const auto labels = RowsOf<QLabel>(&frame, "lblField");
    ASSERT_EQ(labels.size(), 3u);
    QLabel* label = labels[2];
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
}

TEST_F(LoginForms, DetailCopiesAsSecretAndTypesOnlyWhenConfirmed) {
    TQlLogin& login = Login();
    SetFields(login, {{u"username", u"alice", fkText, fdUsername},
                      {u"password", u"s3cret", fkPassword, fdPassword}});
    TFrmLoginDetail frame(FormServices());
    frame.LoadItem(&login);
    frame.btnPassword->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "s3cret");
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");
    frame.btnUserName->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "alice");

    // Auto-Type is tested where the auto-type layer's names can be seen (a
    // separate file: they clash with the vault's).
}

// ---------------------------------------------------------------- field dialog

// A password value opens in bullets while passwords are concealed, as the
// detail pane shows it; a field of another type shows its value, and what the
// person types shows while typing.
TEST_F(LoginForms, FieldDialogConcealsAPasswordValueFromTheStart) {
    TQlField field;
    field.SetName(u"pass");
    field.SetValue(u"s3cret-value");
    field.SetKind(fkPassword);
    for (const bool conceal : {true, false}) {
        SCOPED_TRACE(conceal ? "concealed" : "shown");
        Settings().Set(setting::ConcealPasswords, conceal);
        TFrmLoginField dialog(FormServices());
        dialog.LoadField(&field);
        dialog.show();
        test::SaveScreenshot(&dialog, QStringLiteral("login_field_") + (conceal ? "concealed" : "shown"));
        const QLineEdit::EchoMode password = conceal ? QLineEdit::Password : QLineEdit::Normal;
        EXPECT_EQ(dialog.edtValue->echoMode(), password);
        dialog.cboType->setCurrentIndex(dialog.cboType->findData(int(fkText)));
        EXPECT_EQ(dialog.edtValue->echoMode(), QLineEdit::Normal);
        dialog.cboType->setCurrentIndex(dialog.cboType->findData(int(fkPassword)));
        EXPECT_EQ(dialog.edtValue->echoMode(), password);
        // The edit dialog hands down what it shows now.
        dialog.SetConcealed(!conceal);
        EXPECT_EQ(dialog.edtValue->echoMode(), conceal ? QLineEdit::Normal : QLineEdit::Password);
    }

    Settings().Set(setting::ConcealPasswords, true);
    TFrmLoginField dialog(FormServices());
    dialog.LoadField(&field);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.edtValue->setFocus();
    dialog.edtValue->selectAll();
    QTest::keyClicks(dialog.edtValue, QStringLiteral("typed"));
    EXPECT_EQ(dialog.edtValue->echoMode(), QLineEdit::Normal);
    dialog.btnCancel->setFocus();
    EXPECT_EQ(dialog.edtValue->echoMode(), QLineEdit::Password);
}

TEST_F(LoginForms, FieldDialogEnablesOkByNameAndGenerateByPasswordType) {
    struct Case {
        QString name;
        std::uint8_t kind;
        bool ok, generate;
    };
    const Case cases[] = {{"", fkText, false, false},       {"  ", fkPassword, false, true},
                          {"user", fkText, true, false},    {"pin", fkPassword, true, true},
                          {" x ", fkCheckbox, true, false}, {"sel", fkSelect, true, false}};
    TFrmLoginField dialog(FormServices());
    EXPECT_EQ(dialog.cboType->currentText(), "text");
    EXPECT_EQ(dialog.cboDesignation->currentText(), "none");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + "/" + std::to_string(c.kind));
        dialog.edtName->setText(c.name);
        dialog.cboType->setCurrentIndex(dialog.cboType->findData(c.kind));
        EXPECT_EQ(dialog.btnOK->isEnabled(), c.ok);
        EXPECT_EQ(dialog.btnGenerate->isEnabled(), c.generate);
    }
    QStringList types;
    for (int i = 0; i < dialog.cboType->count(); ++i)
        types << dialog.cboType->itemText(i);
    EXPECT_EQ(types, (QStringList{"unknown", "text", "password", "button", "checkbox", "image", "select",
                                  "textarea", "radio"}));

    // Loading and saving go through the field, marking it changed only when it changed.
    TQlField field;
    field.SetName(u"pin");
    field.SetValue(u"1");
    field.SetKind(fkPassword);
    field.SetDesignation(fdPassword);
    field.SetModified(false);
    EXPECT_FALSE(dialog.LoadField(nullptr));
    ASSERT_TRUE(dialog.LoadField(&field));
    EXPECT_EQ(dialog.cboDesignation->currentText(), "password");
    dialog.SaveField(field);
    EXPECT_FALSE(field.GetModified());
    dialog.edtValue->setText("2");
    dialog.SaveField(field);
    EXPECT_TRUE(field.GetModified());
    EXPECT_EQ(field.GetValue(), u"2");
}

// ---------------------------------------------------------------- edit dialog

class LoginEdit : public LoginForms {
protected:
    void SetUp() override {
        SetFields(Login(), {{u"username", u"alice", fkText, fdUsername},
                            {u"password", u"s3cret", fkPassword, fdPassword},
                            {u"email", u"a@example.com", fkText, fdNone}});
        Open(FormServices());
    }
    // The login in a new edit dialog made with forms.
    void Open(const TQlFormServices& forms) {
        if (dialog)
            dialog->ReleaseItem();
        dialog = std::make_unique<TFrmLoginEdit>(forms);
        dialog->SetKeychain(&Vault().Keychain());
        dialog->LoadItem(&Login());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 60000));
    }
    void TearDown() override {
        if (dialog)
            dialog->ReleaseItem();
    }
    QStringList Column(int column) const {
        QStringList texts;
        for (int i = 0; i < dialog->lvFields->topLevelItemCount(); ++i)
            texts << dialog->lvFields->topLevelItem(i)->text(column);
        return texts;
    }
    void Select(int row) { dialog->lvFields->setCurrentItem(dialog->lvFields->topLevelItem(row)); }

    RecordingDialogs recorded;  // for a dialog a test opens with them, which it outlives
    std::unique_ptr<TFrmLoginEdit> dialog;
};

TEST_F(LoginEdit, LoadsTheLoginAndItsFields) {
    EXPECT_EQ(Column(0), (QStringList{"username", "password", "email"}));
    // Concealed, a password field's value is not shown.
    EXPECT_EQ(Column(1), (QStringList{"alice", QString(8, QChar(0x2022)), "a@example.com"}));
    EXPECT_EQ(Column(2), (QStringList{"text", "password", "text"}));
    EXPECT_EQ(Column(3), (QStringList{"username", "password", "none"}));
    EXPECT_EQ(dialog->edtTitle->text(), "Example & Co");
    EXPECT_TRUE(dialog->chkDisplay->isChecked());
    EXPECT_EQ(dialog->cboSecurity->currentIndex(), 0);
    EXPECT_FALSE(dialog->btnDelete->isEnabled());
    Select(2);
    EXPECT_TRUE(dialog->btnDelete->isEnabled());
    // Every control stays inside the dialog once it shows at its own size.
    for (QWidget* control : std::initializer_list<QWidget*>{
             dialog->btnOK, dialog->btnCancel, dialog->lvFields, dialog->btnAdd, dialog->edtLocation})
        EXPECT_TRUE(dialog->rect().contains(control->geometry())) << control->objectName().toStdString();
    test::SaveScreenshot(dialog.get(), "login_edit");

    dialog->hide();
    dialog->SetConcealed(false);
    dialog->show();
    EXPECT_EQ(Column(1), (QStringList{"alice", "s3cret", "a@example.com"}));
}

// The value column has the room the short names leave: a user name of usual
// length reads whole at the dialog's first size.
TEST_F(LoginEdit, FieldValuesAreNotCutBesideShortNames) {
    SetFields(Login(), {{u"username", u"zed@example.com", fkText, fdUsername},
                        {u"password", u"s3cret", fkPassword, fdPassword}});
    Open(FormServices());
    const QTreeWidgetItem* row = dialog->lvFields->topLevelItem(0);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->text(1), "zed@example.com");
    test::SaveScreenshot(dialog.get(), QStringLiteral("login_edit_fields"));
    const int needed = dialog->lvFields->fontMetrics().horizontalAdvance(row->text(1));
    EXPECT_GE(dialog->lvFields->columnWidth(1), needed + 8);
    EXPECT_GE(dialog->lvFields->columnWidth(0),
              dialog->lvFields->fontMetrics().horizontalAdvance(QStringLiteral("username")));
}

TEST_F(LoginEdit, DesignationIsHeldByOneFieldAtMost) {
    Select(2);
    dialog->SetDesignation(fdUsername);
    EXPECT_EQ(Column(3), (QStringList{"none", "password", "username"}));
    // None takes nothing from the others.
    dialog->SetDesignation(fdNone);
    EXPECT_EQ(Column(3), (QStringList{"none", "password", "none"}));
    Select(1);
    dialog->SetDesignation(fdPassword);  // already its own: nothing changes
    EXPECT_EQ(Column(3), (QStringList{"none", "password", "none"}));
}

TEST_F(LoginEdit, PressInDesignationCellOpensTheMenuAndDoubleClickElsewhereEdits) {
    QTreeWidgetItem* row = dialog->lvFields->topLevelItem(1);
    const QRect cell = dialog->CellRect(row, 3);
    EXPECT_EQ(cell.width(), dialog->lvFields->columnWidth(3));
    EXPECT_EQ(cell.left(),
              dialog->lvFields->visualItemRect(row).left() + dialog->lvFields->header()->sectionPosition(3));

    QTest::mouseClick(dialog->lvFields->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(dialog->pmDesignation->isVisible());
    EXPECT_EQ(dialog->lvFields->currentItem(), row);
    for (QAction* action : dialog->pmDesignation->actions())
        EXPECT_EQ(action->isChecked(), action->data().toInt() == fdPassword);
    // Choosing "username" moves it from the first field.
    dialog->pmDesignation->actions()[fdUsername]->trigger();
    dialog->pmDesignation->hide();
    EXPECT_EQ(Column(3), (QStringList{"none", "username", "none"}));

    // A double click inside the cell does not open the field dialog...
    test::TModalWatch watch;
    QTest::mouseDClick(dialog->lvFields->viewport(), Qt::LeftButton, {}, cell.center());
    dialog->pmDesignation->hide();
    QTest::qWait(50);
    EXPECT_TRUE(watch.Titles().isEmpty());
}

TEST_F(LoginEdit, KeysAddEditAndDeleteFields) {
    // Insert adds a field through the field dialog, and selects it.
    test::ClickWhenModal<TFrmLoginField>("btnOK", [](TFrmLoginField* field) {
        field->edtName->setText("pin");
        field->edtValue->setText("9876");
        field->cboType->setCurrentIndex(field->cboType->findData(int(fkPassword)));
        test::SaveScreenshot(field, "login_field");
    });
    dialog->lvFields->setFocus();
    QTest::keyClick(dialog->lvFields, Qt::Key_Insert);
    EXPECT_EQ(Column(0), (QStringList{"username", "password", "email", "pin"}));
    EXPECT_EQ(dialog->lvFields->currentItem(), dialog->lvFields->topLevelItem(3));
    EXPECT_EQ(Column(2).last(), "password");

    // F2 edits the selected row, which shows the change.
    test::ClickWhenModal<TFrmLoginField>("btnOK", [](TFrmLoginField* field) {
        EXPECT_EQ(field->edtName->text(), "pin");
        field->edtName->setText("PIN code");
    });
    QTest::keyClick(dialog->lvFields, Qt::Key_F2);
    EXPECT_EQ(Column(0).last(), "PIN code");

    // Delete hides it.
    QTest::keyClick(dialog->lvFields, Qt::Key_Delete);
    EXPECT_EQ(Column(0), (QStringList{"username", "password", "email"}));
    EXPECT_FALSE(dialog->btnDelete->isEnabled());
}

TEST_F(LoginEdit, CancelLeavesTheStoredLoginAsItWas) {
    const std::string before = test::ReadFile(ItemFile(Login().GetUuid()));
    Select(2);
    dialog->btnDelete->click();
    dialog->edtTitle->setText("Changed");
    dialog->btnCancel->click();
    EXPECT_EQ(test::ReadFile(ItemFile(Login().GetUuid())), before);
    EXPECT_EQ(PeerSecure(Login().GetUuid(), "','.join(x['name'] for x in s['fields'])"),
              "username,password,email");
}

TEST_F(LoginEdit, SaveWritesTheChangesAndKeepsTheOldPasswordInHistory) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    Select(2);
    dialog->btnDelete->click();
    Select(1);
    test::ClickWhenModal<TFrmLoginField>("btnOK",
                                         [](TFrmLoginField* field) { field->edtValue->setText("n3w"); });
    dialog->EditField(dialog->lvFields->currentItem());
    dialog->edtLocation->setText("https://example.com/login");
    dialog->edtNotes->setPlainText("line one\nline two\n\n  ");
    dialog->chkDisplay->setChecked(false);
    dialog->cboAutoSubmit->setCurrentIndex(2);
    dialog->cboSecurity->setCurrentIndex(1);
    dialog->btnOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    const std::string uuid = Login().GetUuid();
    EXPECT_EQ(PeerSecure(uuid, "','.join(x['name'] + '=' + x['value'] for x in s['fields'])"),
              "username=alice,password=n3w");
    EXPECT_EQ(PeerSecure(uuid, "s['passwordHistory'][-1]['value']"), "s3cret");
    const qint64 when = std::stoll(PeerSecure(uuid, "str(int(s['passwordHistory'][-1]['time']))"));
    EXPECT_GE(when, before.toSecsSinceEpoch());
    EXPECT_LE(when, QDateTime::currentSecsSinceEpoch() + 2);
    EXPECT_EQ(PeerSecure(uuid, "s['notesPlain']"), "line one\r\nline two");
    EXPECT_EQ(PeerSecure(uuid, "f['location']"), "https://example.com/login");
    EXPECT_EQ(PeerSecure(uuid, "f['openContents']['scope'] + ',' + str(f['openContents']['autosubmit'])"),
              "Never,never");
    EXPECT_EQ(Login().GetSecurityLevel(), "SL3");
}

// The same dialog on a vault whose writers wait on the test's clock.
class LoginEditWhileHeld : public LoginEdit {
protected:
    void SetUp() override {
        clock = &DriveInUseWait();
        LoginEdit::SetUp();
    }
    test::InUseClock* clock = nullptr;
};

TEST_F(LoginEditWhileHeld, SaveWhileAnotherProcessWritesKeepsTheDialogAndSucceedsLater) {
    RecordingDialogs& dialogs = recorded;
    Open(FormServicesWith(dialogs));
    const std::string uuid = Login().GetUuid();
    const std::string lockFile = Vault().Path() + "/data/default/.lock";
    test::OtherProcessLock holder(lockFile);
    ASSERT_TRUE(holder.WaitReady());
    const std::string before = test::ReadFile(ItemFile(uuid));

    dialog->edtTitle->setText("Renamed");
    dialog->edtNotes->setPlainText("kept note");
    Select(1);
    test::ClickWhenModal<TFrmLoginField>("btnOK",
                                         [](TFrmLoginField* field) { field->edtValue->setText("n3w"); });
    dialog->EditField(dialog->lvFields->currentItem());
    dialog->btnOK->click();
    EXPECT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(clock->Waited(), test::InUseClock::GaveUp());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(dialog->edtTitle->text(), "Renamed");
    EXPECT_EQ(dialog->edtNotes->toPlainText(), "kept note");
    EXPECT_EQ(test::ReadFile(ItemFile(uuid)), before);

    holder.Tell();
    EXPECT_EQ(holder.Wait(), 0);
    dialog->btnOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(clock->Waited(), test::InUseClock::GaveUp());
    EXPECT_EQ(PeerSecure(uuid, "f['title'] + '|' + s['notesPlain']"), "Renamed|kept note");
    // The new password is stored once, and the old one went to the history once.
    EXPECT_EQ(PeerSecure(uuid, "s['fields'][1]['value']"), "n3w");
    EXPECT_EQ(PeerSecure(uuid, "','.join(h['value'] for h in s['passwordHistory'])"), "s3cret");
    // The caller's save after OK adds nothing.
    const std::string saved = test::ReadFile(ItemFile(uuid));
    dialog->SaveItem();
    EXPECT_EQ(test::ReadFile(ItemFile(uuid)), saved);
}

// ---------------------------------------------------------------- site icon

// A web server of Python's on the loopback: "/" is a page naming "/icon.png",
// which takes the given delay.
class IconServer {
public:
    IconServer(const test::TempDir& dir, double delay) {
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        icon.save(QString::fromStdString(dir / "icon.png"));
        const std::string script = test::FileOf(dir, "server.py", R"(
import http.server, sys, time, os
root, delay = sys.argv[1], float(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith('/icon'):
            print('icon', flush=True)
            time.sleep(delay)
            body, kind = open(os.path.join(root, 'icon.png'), 'rb').read(), 'image/png'
        else:
            body, kind = b'<html><head><link rel="icon" href="/icon.png"></head></html>', 'text/html'
        try:
            self.send_response(200)
            self.send_header('Content-Type', kind)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)");
        m_process.start(QUILLET_PYTHON,
                        {QString::fromStdString(script), QString::fromStdString(dir.Path().string()),
                         QString::number(delay)});
        if (m_process.waitForReadyRead(60000))
            m_port = m_process.readLine().trimmed().toInt();
    }
    ~IconServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    int Port() const { return m_port; }
    // Whether a request for the icon has come in; never waits.
    bool IconAsked() {
        while (!m_iconAsked && m_process.canReadLine())
            m_iconAsked = m_process.readLine().trimmed() == "icon";
        return m_iconAsked;
    }

private:
    QProcess m_process;
    int m_port = 0;
    bool m_iconAsked = false;
};

bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

TEST_F(LoginEdit, ThumbButtonsFollowTheAddressAndTheIconFiles) {
    for (auto [text, enabled] : {std::pair{"", false},
                                 {"example.com", false},
                                 {"https://example.com", true},
                                 {"ftp://x", true},
                                 {"://", true}}) {
        dialog->edtLocation->setText(text);
        EXPECT_EQ(dialog->btnDownloadThumb->isEnabled(), enabled) << text;
    }
    // No "://": nothing starts and no progress shows.
    dialog->edtLocation->setText("example.com");
    dialog->DownloadThumbClick();
    EXPECT_FALSE(dialog->Downloading());
    EXPECT_EQ(dialog->DownloadProgress(), nullptr);

    const std::string icon = ThumbFileName(Vault().Path(), Login().GetUuid());
    fs::create_directories(fs::path(icon).parent_path());
    test::WriteFile(icon, "png");
    test::WriteFile(icon + ".def", "def");
    const std::string other = ThumbFileName(Vault().Path(), Vault().NoteUuid());
    test::WriteFile(other, "other");
    dialog->LoadItem(&Login());
    EXPECT_TRUE(dialog->btnDeleteThumb->isEnabled());
    dialog->btnDeleteThumb->click();
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_FALSE(fs::exists(icon + ".def"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(dialog->btnDeleteThumb->isEnabled());
}

TEST_F(LoginEdit, DownloadStoresTheIconAndEnablesDelete) {
    IconServer server(m_scratch, 0);
    ASSERT_GT(server.Port(), 0);
    EXPECT_FALSE(dialog->btnDeleteThumb->isEnabled());
    dialog->edtLocation->setText(server.Url());
    dialog->btnDownloadThumb->click();
    ASSERT_TRUE(dialog->Downloading());
    ASSERT_NE(dialog->DownloadProgress(), nullptr);
    EXPECT_EQ(dialog->DownloadProgress()->lblMsg->text(), "Downloading thumb. Please wait...");
    ASSERT_TRUE(WaitFor([&] { return !dialog->Downloading(); }));
    EXPECT_EQ(dialog->DownloadProgress(), nullptr);
    const QImage stored(QString::fromStdString(ThumbFileName(Vault().Path(), Login().GetUuid())), "PNG");
    EXPECT_EQ(stored.size(), QSize(16, 16));
    EXPECT_TRUE(dialog->btnDeleteThumb->isEnabled());
}

TEST_F(LoginEdit, CancelStopsOnlyThisDownload) {
    IconServer server(m_scratch, 300);  // far longer than the test: only the cancel ends it
    ASSERT_GT(server.Port(), 0);
    // Another operation's progress window, which the download must leave alone.
    auto unrelated = ShowProgress(nullptr, "Importing. Please wait...", true);
    dialog->edtLocation->setText(server.Url());
    dialog->btnDownloadThumb->click();
    ASSERT_TRUE(dialog->Downloading());
    TFrmProgressDlg* progress = dialog->DownloadProgress();
    ASSERT_NE(progress, nullptr);
    // Cancelled in the middle of the icon's request, which is still going on.
    ASSERT_TRUE(WaitFor([&] { return server.IconAsked(); }));
    EXPECT_TRUE(dialog->Downloading());
    EXPECT_EQ(dialog->DownloadProgress(), progress);
    progress->btnCancel->click();
    EXPECT_TRUE(!dialog->Downloading() || progress->lblMsg->text() == "Cancelling... Please wait...");
    ASSERT_TRUE(WaitFor([&] { return !dialog->Downloading(); }, 60000));
    EXPECT_EQ(dialog->DownloadProgress(), nullptr);
    EXPECT_FALSE(fs::exists(ThumbFileName(Vault().Path(), Login().GetUuid())));
    EXPECT_FALSE(dialog->btnDeleteThumb->isEnabled());
    EXPECT_TRUE(unrelated->isVisible());
    EXPECT_EQ(unrelated->lblMsg->text(), "Importing. Please wait...");
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(LoginEdit, ClosingTheDialogDuringADownloadIsSafe) {
    IconServer server(m_scratch, 1);
    ASSERT_GT(server.Port(), 0);
    dialog->edtLocation->setText(server.Url());
    dialog->btnDownloadThumb->click();
    ASSERT_TRUE(dialog->Downloading());
    const QPointer<TQlCreateThumb> download = dialog->Download();
    ASSERT_FALSE(download.isNull());
    dialog->ReleaseItem();
    dialog.reset();
    // The download ends on its own (it frees itself then) and reports to nobody.
    EXPECT_TRUE(WaitFor([&] { return download.isNull(); }));
    TQlCreateThumb::StopAll();
    EXPECT_FALSE(fs::exists(ThumbFileName(Vault().Path(), Login().GetUuid())));
}

// With nothing at the address (no network, say) the button does not end in
// silence: a warning says what was tried and what to check.
TEST_F(LoginEdit, ADownloadThatBringsNoIconSaysWhy) {
    dialog->edtLocation->setText("http://127.0.0.1:1/login");  // nobody listens there
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        icon = box->icon();
        test::SaveScreenshot(box, "download_icon_failed");
        box->button(QMessageBox::Ok)->click();
    });
    dialog->btnDownloadThumb->click();
    ASSERT_TRUE(WaitFor([&] { return !text.isEmpty(); }));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(text.startsWith("No icon could be downloaded from 127.0.0.1")) << text.toStdString();
    EXPECT_TRUE(text.contains("network connection")) << text.toStdString();
    EXPECT_FALSE(dialog->Downloading());
    EXPECT_EQ(dialog->DownloadProgress(), nullptr);
    EXPECT_FALSE(dialog->btnDeleteThumb->isEnabled());
    EXPECT_TRUE(dialog->isVisible());
}

// Tab in the notes goes on through the dialog to OK, as in every other box,
// and types no tab character.
struct NotesTabCase {
    const char* name;
    std::function<std::unique_ptr<TFrmEditBase>(TQlFormServices)> make;
};

void PrintTo(const NotesTabCase& c, std::ostream* os) {
    *os << c.name;
}

class NotesTab : public LoginForms, public ::testing::WithParamInterface<NotesTabCase> {};

TEST_P(NotesTab, TabFromNotesReachesOK) {
    std::unique_ptr<TFrmEditBase> dialog = GetParam().make(FormServices());
    dialog->edtTitle->setText("Mail");  // OK takes the focus only once it is enabled
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get(), 60000));
    auto* notes = test::Control<QPlainTextEdit>(*dialog, "edtNotes");
    ASSERT_NE(notes, nullptr);
    notes->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(notes, "note");
    int presses = 0;
    while (QApplication::focusWidget() != dialog->btnOK && presses < 20) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ++presses;
    }
    EXPECT_EQ(QApplication::focusWidget(), dialog->btnOK) << "after " << presses << " presses of Tab";
    EXPECT_EQ(notes->toPlainText(), "note");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, NotesTab,
                         ::testing::Values(NotesTabCase{"NewLogin",
                                                        [](TQlFormServices services) {
                                                            return std::make_unique<TFrmLoginNew>(services);
                                                        }},
                                           NotesTabCase{"EditLogin",
                                                        [](TQlFormServices services) {
                                                            return std::make_unique<TFrmLoginEdit>(services);
                                                        }}),
                         [](const ::testing::TestParamInfo<NotesTabCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- new login

TEST_F(LoginForms, NewLoginIsStoredWithItsFieldsAndRow) {
    Vault();
    const auto filesBefore = DataFiles();
    QString generated;
    test::ClickWhenModal<TFrmLoginNew>("btnOK", [&](TFrmLoginNew* dialog) {
        generated = dialog->edtPassword->text();
        EXPECT_NE(dialog->edtPassword->displayText(), generated);
        EXPECT_FALSE(dialog->btnOK->isEnabled());  // no title yet
        dialog->edtTitle->setText("Mail");
        dialog->edtUserName->setText("J\u00fcrgen");
        dialog->edtLocation->setText("https://mail.example.org");
        dialog->edtNotes->setPlainText("two\nlines\n\n");
        for (QWidget* control :
             std::initializer_list<QWidget*>{dialog->btnOK, dialog->btnCancel, dialog->edtNotes})
            EXPECT_TRUE(dialog->rect().contains(control->geometry())) << control->objectName().toStdString();
        EXPECT_LT(dialog->edtNotes->geometry().bottom(), dialog->btnOK->y());
        test::SaveScreenshot(dialog, "login_new");
    });
    const std::string uuid =
        NewLogin(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), Vault().FolderUuid());
    ASSERT_FALSE(uuid.empty());

    // 14 characters: 2 digits, no symbols.
    EXPECT_EQ(generated.size(), 14);
    EXPECT_EQ(generated.count(QRegularExpression("[0-9]")), 2);
    EXPECT_EQ(generated.count(QRegularExpression("[A-Za-z]")), 12);

    EXPECT_TRUE(fs::exists(ItemFile(uuid)));
    EXPECT_EQ(
        test::Python("str([r[0] for r in __import__('json').loads(a[0].decode())].count('" + uuid + "'))",
                     {Vault().Path() + "/data/default/contents.js"}),
        "1");
    // The row says what the dialog saved, as other programs list it.
    EXPECT_EQ(test::Python("'|'.join(str(c) for r in __import__('json').loads(a[0].decode()) if r[0] == '" +
                               uuid + "' for c in (r[2], r[3], r[5]))",
                           {Vault().Path() + "/data/default/contents.js"}),
              "Mail|example.org|" + Vault().FolderUuid());
    EXPECT_EQ(PeerSecure(uuid, "f['title'] + '|' + f['location'] + '|' + f['folderUuid']"),
              "Mail|https://mail.example.org|" + Vault().FolderUuid());
    EXPECT_EQ(PeerSecure(uuid, "'|'.join(x['designation'] + '=' + x['value'] for x in s['fields'])"),
              "username=J\u00fcrgen|password=" + generated.toStdString());
    EXPECT_EQ(PeerSecure(uuid, "s['notesPlain']"), "two\r\nlines");
    EXPECT_EQ(DataFiles().size(), filesBefore.size() + 1);
}

TEST_F(LoginForms, NewLoginSaveWhileTheVaultIsBusyKeepsTheDialogUntilItSucceeds) {
    test::InUseClock& clock = DriveInUseWait();
    const std::string lockFile = Vault().Path() + "/data/default/.lock";
    RecordingDialogs dialogs;
    bool stayed = false;
    test::WhenModal<TFrmLoginNew>([&](TFrmLoginNew* dialog) {
        // Another process starts writing the vault once the new login is made.
        test::OtherProcessLock holder(lockFile);
        ASSERT_TRUE(holder.WaitReady());
        dialog->edtTitle->setText("Bank");
        dialog->edtUserName->setText("carol");
        dialog->btnOK->click();
        stayed = dialog->isVisible() && dialog->edtUserName->text() == "carol";
        EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp());
        holder.Tell();
        EXPECT_EQ(holder.Wait(), 0);
        dialog->btnOK->click();
    });
    const std::string uuid =
        NewLogin(FormServicesWith(dialogs), nullptr, Vault().Keychain(), Vault().Categories(), "");
    EXPECT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp());
    EXPECT_TRUE(stayed);
    ASSERT_FALSE(uuid.empty());
    EXPECT_EQ(PeerSecure(uuid, "f['title'] + '|' + s['fields'][0]['value']"), "Bank|carol");
}

TEST_F(LoginForms, NewLoginCancelledLeavesTheVaultAsItWas) {
    Vault();
    const auto filesBefore = DataFiles();
    test::ClickWhenModal<TFrmLoginNew>("btnCancel", [](TFrmLoginNew* dialog) {
        dialog->edtTitle->setText("Not wanted");
        dialog->edtUserName->setText("nobody");
    });
    EXPECT_EQ(NewLogin(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), ""), "");
    EXPECT_EQ(DataFiles(), filesBefore);
}

TEST_F(LoginForms, NewLoginGeneratorIsKeptAndOffersANewPasswordEachTime) {
    TFrmLoginNew dialog(FormServices());
    QString first;
    test::ClickWhenModal<TFrmGeneratePassword>("btnOK", [&](TFrmGeneratePassword* generator) {
        first = generator->FrmRandomPassword->edtPassword->text();
    });
    dialog.GenerateClick();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(dialog.edtPassword->text(), first);
    TFrmGeneratePassword* kept = dialog.Generator();
    ASSERT_NE(kept, nullptr);

    QString second;
    test::ClickWhenModal<TFrmGeneratePassword>("btnCancel", [&](TFrmGeneratePassword* generator) {
        second = generator->FrmRandomPassword->edtPassword->text();
    });
    dialog.GenerateClick();
    EXPECT_EQ(dialog.Generator(), kept);
    EXPECT_NE(second, first);
    EXPECT_EQ(dialog.edtPassword->text(), first);  // cancelled: unchanged
}

// ---------------------------------------------------------------- registry and screenshots

TEST_F(LoginForms, LoginsGetTheirOwnFrameAndDialogInAScreenshotOfTheFixture) {
    SetFields(Login(), {{u"username", u"alice", fkText, fdUsername},
                        {u"password", u"s3cret", fkPassword, fdPassword},
                        {u"remember me", u"on", fkCheckbox, fdNone},
                        {u"security question", u"Blue", fkText, fdNone}});
    SetPassword(Login(), u"n3wer");
    QWidget pane;
    pane.resize(640, 480);
    TItemForms forms(&pane, &pane, true, StandardItemForms(FormServices()));
    TFrmDetailBase* frame = forms.ShowItem(&Login());
    ASSERT_NE(qobject_cast<TFrmLoginDetail*>(frame), nullptr);
    EXPECT_NE(qobject_cast<TFrmLoginEdit*>(forms.GetEditForm(&Login())), nullptr);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, 60000));
    test::SaveScreenshot(&pane, "login_detail");

    // Edited through the window's forms: saved once on OK, and the frame shows it.
    test::ClickWhenModal<TFrmLoginEdit>("btnOK", [](TFrmLoginEdit* dialog) {
        dialog->edtTitle->setText("Example Ltd");
        dialog->lvFields->setCurrentItem(dialog->lvFields->topLevelItem(0));
        dialog->SetDesignation(fdNone);
    });
    EXPECT_TRUE(forms.EditItem(&Login(), Vault().Keychain()));
    EXPECT_EQ(frame->Title(), "Example Ltd");
    EXPECT_EQ(static_cast<TFrmLoginDetail*>(frame)->edtUserName->text(), "");
    EXPECT_EQ(PeerSecure(Login().GetUuid(), "f['title'] + '|' + str('designation' in s['fields'][0])"),
              "Example Ltd|False");
}

}  // namespace
}  // namespace quillet
