/*
 * Tests the note forms: the edit dialog used by NewNote and by item-pane edits, and the detail
 * frame that shows a stored note. Results are read back through Peer, which gives the stored item,
 * its secure part and its index row as JSON. Two tests hold the vault lock from another process
 * while OK is pressed. They check that the save fails with an error box, the dialog comes back
 * with its values, and a retry after the lock is freed succeeds. Other tests check the text
 * conversion between LF in the editor and CRLF on disk, the layout of the detail frame, and the
 * registration in the standard form table.
 */
#include "desktop/forms/note_forms.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "desktop/forms/item_frames.h"
#include "desktop/masked_edit.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/modal_driver.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/desktop/item_peer.h"
#include "tests/desktop/standard_forms_check.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/mock_dialogs.h"
#include "vault/ui/attachments.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

class NoteForms : public test::DesktopTest {
protected:
    // The folder that holds the item files, contents.js and the .lock file.
    std::string Data() { return Vault().Path() + "/data/default"; }

    // Wraps a stored note by uuid and calls AssignIndexRow before handing it to the forms, as the
    // detail and edit tests need.
    std::unique_ptr<TQlItem> Open(const std::string& uuid) {
        auto item = std::make_unique<TQlNote>(Vault().Keychain(), uuid);
        item->AssignIndexRow();
        return item;
    }

    static void Fill(TFrmNoteEdit* dialog, const QString& title, const QString& text) {
        dialog->edtTitle->setText(title);
        dialog->edtNote->setPlainText(text);
    }
};

TEST_F(NoteForms, NewNoteIsStoredWithItsRowAndTextWithoutTrailingBlanks) {
    test::WhenModal<TFrmNoteEdit>([](TFrmNoteEdit* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Secure Note");
        EXPECT_EQ(dialog->edtTitle->text(), "New Secure Note");
        // The text ends with spaces, blank lines and a tab, all of which must be trimmed, while
        // the inner blank line and the leading indent stay.
        Fill(dialog, "Alarm", QString::fromUtf8("Code 4711\n\n  indented – ü \n \n\n\t "));
        test::SaveScreenshot(dialog, "note_new");
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    // NewNote returns the new uuid, or an empty string when the dialog is cancelled.
    const std::string uuid =
        NewNote(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), Vault().FolderUuid());
    ASSERT_FALSE(uuid.empty());

    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"]["title"].toString(), "Alarm");
    EXPECT_EQ(peer["item"]["typeName"].toString(), "securenotes.SecureNote");
    EXPECT_EQ(peer["item"]["folderUuid"].toString().toStdString(), Vault().FolderUuid());
    // Stored as other installations store it: CR LF, nothing blank at the end.
    EXPECT_EQ(peer["secure"]["notesPlain"].toString(), QString::fromUtf8("Code 4711\r\n\r\n  indented – ü"));
    ASSERT_TRUE(peer["row"].isArray());
    // Element 2 of the index row holds the title.
    EXPECT_EQ(peer["row"][2].toString(), "Alarm");
}

TEST_F(NoteForms, CancelledNewNoteLeavesTheVaultAsItWas) {
    // A snapshot of the vault's files, compared after the cancel to prove that nothing was created
    // or touched.
    const auto before = VaultFiles();
    test::WhenModal<TFrmNoteEdit>([](TFrmNoteEdit* dialog) {
        Fill(dialog, "Never", "kept");
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(NewNote(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), ""), "");
    EXPECT_EQ(VaultFiles(), before);
}

// Another program writing the vault holds its lock: the save fails, is told,
// and the dialog comes back with what was entered; once the lock is free the
// same OK stores the note.
TEST_F(NoteForms, SaveWhileAnotherProcessHoldsTheVaultKeepsTheEdit) {
    // The clock records lock waits that ended in giving up, so no real time passes while the lock
    // is held.
    test::InUseClock& clock = DriveInUseWait();
    const std::string lockFile = Data() + "/.lock";
    const std::string contentsBefore = test::ReadFile(Data() + "/contents.js");
    // Created inside the dialog handler, so the lock is only taken after the dialog is open.
    std::unique_ptr<test::OtherProcessLock> holder;
    int holderExit = -1;
    test::RecordingDialogs dialogs;
    bool retried = false;
    // Runs when the error box is recorded; it frees the lock and registers the handler for the
    // reopened dialog before returning.
    dialogs.onError = [&] {
        // The index is unchanged while the dialog waits for another try.
        EXPECT_EQ(test::ReadFile(Data() + "/contents.js"), contentsBefore);
        // The new note's file and the index each waited it out.
        EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp(2));
        // Tells the other process to release the lock, and then waits for it to exit so the retry
        // finds the vault free.
        holder->Tell();
        holderExit = holder->Wait();
        // The reopened dialog must still hold the typed title and text; pressing OK again stores
        // them.
        test::WhenModal<TFrmNoteEdit>([&retried](TFrmNoteEdit* dialog) {
            retried = true;
            EXPECT_EQ(dialog->edtTitle->text(), "Locked out");
            EXPECT_EQ(dialog->edtNote->toPlainText(), "line one\nline two");
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        });
    };
    test::WhenModal<TFrmNoteEdit>([&](TFrmNoteEdit* dialog) {
        // Another program starts writing the vault while the user types.
        holder = std::make_unique<test::OtherProcessLock>(lockFile);
        ASSERT_TRUE(holder->WaitReady());
        Fill(dialog, "Locked out", "line one\nline two");
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    const std::string uuid =
        NewNote(FormServicesWith(dialogs), nullptr, Vault().Keychain(), Vault().Categories(), "");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holderExit, 0);
    // The retry found the vault free at once.
    EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp(2));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(dialogs.errors[0].contains("in use")) << dialogs.errors[0].toStdString();
    EXPECT_TRUE(retried);
    ASSERT_FALSE(uuid.empty());
    const QJsonObject peer = Peer(uuid);
    EXPECT_EQ(peer["item"]["title"].toString(), "Locked out");
    EXPECT_EQ(peer["secure"]["notesPlain"].toString(), "line one\r\nline two");
    EXPECT_TRUE(peer["row"].isArray());
    // One note file more than before, and one row more.
    int notes = 0;
    // Counts the item files by their ".quillet" extension.
    for (const auto& entry : fs::directory_iterator(Data()))
        notes += entry.path().extension() == ".quillet";
    // Four item files came with the fixture vault; the new note makes five.
    EXPECT_EQ(notes, 5);  // the folder, the login, the two notes and the password
    // contents.js is a JSON array with one entry per row, so one more entry means the note got its
    // row.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(Data() + "/contents.js")))
                  .array()
                  .size(),
              QJsonDocument::fromJson(QByteArray::fromStdString(contentsBefore)).array().size() + 1);
}

// The same for an edit of a stored note from the item pane.
TEST_F(NoteForms, EditSavedWhileAnotherProcessHoldsTheVaultComesBackWithTheEdit) {
    test::InUseClock& clock = DriveInUseWait();
    const std::string lockFile = Data() + "/.lock";
    test::RecordingDialogs dialogs;
    QScrollArea pane;
    // Item-pane edits go through TItemForms, whose error boxes are recorded by `dialogs`.
    TItemForms forms(&pane, &pane, true, StandardItemForms(FormServicesWith(dialogs)));
    auto item = Open(Vault().NoteUuid());
    std::unique_ptr<test::OtherProcessLock> holder;
    int holderExit = -1;
    dialogs.onError = [&] {
        EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp());
        holder->Tell();
        holderExit = holder->Wait();
        test::WhenModal<TFrmNoteEdit>([](TFrmNoteEdit* dialog) {
            EXPECT_EQ(dialog->edtTitle->text(), "Gate codes");
            EXPECT_EQ(dialog->edtNote->toPlainText(), "gate 55");
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        });
    };
    test::WhenModal<TFrmNoteEdit>([&](TFrmNoteEdit* dialog) {
        holder = std::make_unique<test::OtherProcessLock>(lockFile);
        ASSERT_TRUE(holder->WaitReady());
        Fill(dialog, "Gate codes", "gate 55");
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    // EditItem returns true once the retried OK has saved.
    EXPECT_TRUE(forms.EditItem(item.get(), Vault().Keychain()));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holderExit, 0);
    EXPECT_EQ(clock.Waited(), test::InUseClock::GaveUp());
    EXPECT_EQ(dialogs.errors.size(), 1u);
    const QJsonObject peer = Peer(Vault().NoteUuid());
    EXPECT_EQ(peer["item"]["title"].toString(), "Gate codes");
    EXPECT_EQ(peer["secure"]["notesPlain"].toString(), "gate 55");
    EXPECT_EQ(peer["row"][2].toString(), "Gate codes");
}

TEST_F(NoteForms, EditingChangesTitleAndTextOnly) {
    auto item = Open(Vault().NoteUuid());
    TFrmNoteEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    EXPECT_EQ(dialog.edtTitle->text(), "Door codes");
    // Surrounding spaces in the title are not trimmed on save; only the OK button's enabled state
    // uses the trimmed title (see OkFollowsTheTrimmedTitle).
    dialog.edtTitle->setText("  Door codes 2 ");
    // Trailing newlines are dropped on save, giving "front 1234\r\nback 9876".
    dialog.edtNote->setPlainText("front 1234\nback 9876\n\n\n");
    // SaveItem writes the item; ReleaseItem lets the dialog go of it before Peer reads the files.
    dialog.SaveItem();
    dialog.ReleaseItem();

    const QJsonObject peer = Peer(Vault().NoteUuid());
    EXPECT_EQ(peer["item"]["title"].toString(), "  Door codes 2 ");
    EXPECT_EQ(peer["secure"]["notesPlain"].toString(), "front 1234\r\nback 9876");
    EXPECT_EQ(peer["row"][2].toString(), "  Door codes 2 ");

    // Loaded again, the dialog shows the stored text with the memo's line breaks.
    TFrmNoteEdit again(FormServices());
    again.LoadItem(Open(Vault().NoteUuid()).get());
    EXPECT_EQ(again.edtNote->toPlainText(), "front 1234\nback 9876");
}

TEST_F(NoteForms, OkFollowsTheTrimmedTitle) {
    TFrmNoteEdit dialog(FormServices());
    dialog.show();
    for (const auto& [title, enabled] : std::vector<std::pair<QString, bool>>{
             {"", false}, {"   ", false}, {"\t ", false}, {"  x  ", true}, {"Note", true}}) {
        dialog.edtTitle->setText(title);
        EXPECT_EQ(dialog.btnOK->isEnabled(), enabled) << title.toStdString();
    }
}

TEST_F(NoteForms, DetailFrameShowsTheWholeNoteAndLaysOutBelowIt) {
    auto item = Open(Vault().NoteUuid());
    TFrmNoteDetail frame(FormServices());
    // A fixed width of 500 px makes line wrapping predictable for the long-paragraph check.
    frame.resize(500, frame.height());
    frame.show();
    // Every height check is a multiple of this line spacing plus 2.
    const int line = QFontMetrics(frame.edtNote->font()).lineSpacing();

    for (const auto& [text, lines] : std::vector<std::pair<std::u16string, int>>{
             {u"", 1},
             {u"one line", 1},
             {u"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12", 12}}) {
        item->SetNotes(text);
        frame.LoadItem(item.get());
        // For example, with a line spacing of 17, twelve lines give 12 * 17 + 2 = 206 px; an empty
        // note still counts as one line.
        EXPECT_EQ(frame.edtNote->viewport()->height(), lines * line + 2) << lines;
        // Each control 6 px below the one above, the frame 6 px below the last.
        EXPECT_EQ(frame.lvAttachments->y(), frame.edtNote->geometry().bottom() + 1 + 6);
        EXPECT_EQ(frame.lblCreated->y(), frame.lvAttachments->geometry().bottom() + 1 + 6);
        EXPECT_EQ(frame.lblModified->y(), frame.lblCreated->geometry().bottom() + 1 + 6);
        EXPECT_EQ(frame.height(), frame.lblModified->geometry().bottom() + 1 + 6);
    }
    // After the last loop pass, the stored CR LF text is shown with plain LF.
    EXPECT_EQ(frame.edtNote->toPlainText(),
              QString::fromStdU16String(u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"));
    EXPECT_TRUE(frame.lblCreated->text().startsWith("Created: "));
    EXPECT_TRUE(frame.lblModified->text().startsWith("Last modified on: "));
    EXPECT_GT(frame.lblCreated->text().size(), QString("Created: ").size());
    EXPECT_EQ(frame.Title(), "Door codes");
    EXPECT_TRUE(frame.btnDelete->isEnabled());

    // A long paragraph wraps: the memo grows with it rather than scroll.
    item->SetNotes(std::u16string(400, u'w'));
    frame.LoadItem(item.get());
    // Lets the wrap layout finish before its line count is read.
    QApplication::processEvents();
    const int shownLines = frame.edtNote->document()->firstBlock().layout()->lineCount();
    EXPECT_GT(shownLines, 2);
    EXPECT_EQ(frame.edtNote->viewport()->height(), shownLines * line + 2);
}

TEST_F(NoteForms, TrashedNoteHasDeleteDisabledUntilRestored) {
    auto item = Open(Vault().NoteUuid());
    TFrmNoteDetail frame(FormServices());
    // Trashing disables Delete, and reloading after restoring enables it again.
    item->SetTrashed(true);
    frame.LoadItem(item.get());
    EXPECT_FALSE(frame.btnDelete->isEnabled());
    item->SetTrashed(false);
    frame.LoadItem(item.get());
    EXPECT_TRUE(frame.btnDelete->isEnabled());
}

TEST_F(NoteForms, MemoFocusAsksTheItemPaneNotToScroll) {
    class TPane : public QScrollArea {
    public:
        int skips = 0;

    protected:
        // Counts the custom event that the frame sends to its pane when the memo takes focus.
        bool event(QEvent* e) override {
            if (e->type() == static_cast<QEvent::Type>(kSkipScrollInViewMessage))
                ++skips;
            return QScrollArea::event(e);
        }
    } pane;
    // Owned by the pane after setWidget, so it is never deleted by hand.
    auto* frame = new TFrmNoteDetail(FormServices());
    pane.setWidget(frame);
    pane.show();
    frame->show();
    frame->LoadItem(Open(Vault().NoteUuid()).get());
    // The window must be active, or setFocus sends no focus event and nothing is counted.
    QApplication::setActiveWindow(&pane);
    frame->edtNote->setFocus();
    // Exactly one skip event per focus change.
    EXPECT_EQ(pane.skips, 1);
}

TEST_F(NoteForms, RegisteredForNotesInTheStandardTable) {
    auto item = Open(Vault().NoteUuid());
    test::ExpectStandardForms<TFrmNoteDetail, TFrmNoteEdit>(FormServices(), *item, irNotes);
}

TEST_F(NoteForms, Screenshots) {
    auto item = Open(Vault().NoteUuid());
    item->SetNotes(u"Front door: 1234\r\nBack door: 9876\r\nGarage: ask the neighbour");
    QScrollArea pane;
    pane.resize(620, 400);
    TItemForms forms(&pane, &pane, true, StandardItemForms(FormServices()));
    pane.show();
    // ShowItem returns the detail frame it shows, or null when none was made.
    TFrmDetailBase* frame = forms.ShowItem(item.get());
    ASSERT_NE(frame, nullptr);
    test::SaveScreenshot(&pane, "note_detail");
    TFrmNoteEdit dialog(FormServices());
    dialog.LoadItem(item.get());
    dialog.show();
    test::SaveScreenshot(&dialog, "note_edit");
    dialog.ReleaseItem();
}

}  // namespace
}  // namespace quillet
