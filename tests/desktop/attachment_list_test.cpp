/*
 * Tests the note detail form's attachment list from start to finish. Files reach the list either
 * by a synthetic Qt drag-and-drop on its viewport or through the frame's DropTargetDragOver and
 * DropTargetDrop calls. They are then saved back with SaveSelectedAttachment or a double click.
 * TSaveDialogs replaces the dialog service, so saves land in a per-test "saved" folder and each
 * offered name and error text can be checked. Before each test the fixture loads one note into a
 * shown frame; the tests then change stored data or descriptor files on disk to reach error and
 * delete paths.
 */
#include "desktop/forms/attachment_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>

#include "desktop/forms/note_forms.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/screenshot.h"
#include "vault/ui/attachments.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// The save dialog answers with a path in the test's folder and records the
// name it was offered; error boxes are recorded.
class TSaveDialogs : public IQlDialogs {
public:
    fs::path folder;
    std::vector<QString> offered;
    std::vector<QString> errors;

    // Records the text and answers mrOk, so any confirmation the code under test shows counts as
    // accepted; the delete test depends on this.
    TModalResult MessageBox(QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons,
                            TMsgDlgBtn) override {
        errors.push_back(text);
        return mrOk;
    }
    // Opening files and picking folders answer as if the user cancelled.
    bool OpenFile(QWidget*, TFileDialogRequest&) override { return false; }
    // The offered name is recorded, then joined to the folder: for example, "blob.bin" becomes
    // saved/blob.bin. Returning true stands for the user confirming.
    bool SaveFile(QWidget*, TFileDialogRequest& request) override {
        offered.push_back(request.fileName);
        request.fileName = QString::fromStdString((folder / request.fileName.toStdString()).string());
        return true;
    }
    bool SelectFolder(QWidget*, const QString&, QString&) override { return false; }
};

class AttachmentList : public test::DesktopTest {
protected:
    void SetUp() override {
        saved = Environment().Root() / "saved";
        fs::create_directories(saved);
        dialogs.folder = saved;
        // A fresh note is built from the vault's keychain and note uuid. The frame is sized and
        // shown before the load, so the list has real geometry for drop points, clicks and the
        // screenshot.
        item = std::make_unique<TQlNote>(Vault().Keychain(), Vault().NoteUuid());
        item->AssignIndexRow();
        frame.resize(600, 200);
        frame.show();
        frame.LoadItem(item.get());
    }

    // Inputs go under Root()/in, created on demand; names may hold spaces, quotes and markup
    // characters.
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const fs::path path = Environment().Root() / "in" / name;
        fs::create_directories(path.parent_path());
        test::WriteFile(path.string(), bytes);
        return path.string();
    }

    // The caller owns the returned QMimeData; every test wraps it in a unique_ptr.
    static QMimeData* FileUrls(const std::vector<std::string>& files) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const std::string& file : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
        data->setUrls(urls);
        return data;
    }

    // Selects the row of the name and saves it through the frame.
    void SaveRow(const QString& name) {
        // Exactly one exact match is required. A failing ASSERT here returns only from SaveRow,
        // not from the calling test.
        const auto rows = frame.lvAttachments->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1) << name.toStdString();
        frame.lvAttachments->setCurrentItem(rows[0]);
        frame.SaveSelectedAttachment();
    }

    fs::path saved;
    TSaveDialogs dialogs;
    std::unique_ptr<TQlItem> item;
    // frame is declared after dialogs, so dialogs is already constructed when the frame's
    // initializer takes it.
    TFrmNoteDetail frame{FormServicesWith(dialogs)};
};

TEST_F(AttachmentList, DroppedFilesSaveBackByteForByte) {
    // The length is passed explicitly so the embedded NUL bytes stay in the string; the C-string
    // constructor would stop at the first one.
    const std::string binary("\0\x01\xff\0zero\0bytes\n\r\n\0", 19);
    const std::string odd = "a \"quoted\" & <odd> name.txt";
    const std::string files[] = {MakeFile("blob.bin", binary), MakeFile(odd, "plain text\n")};

    // The list's own drop: a synthetic drop of file URLs.
    std::unique_ptr<QMimeData> data(FileUrls({files[0], files[1]}));
    const QPoint at = frame.lvAttachments->rect().center();
    // Drag-enter is sent before the drop, the same order a real drag delivers to the viewport.
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame.lvAttachments->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame.lvAttachments->viewport(), &drop);
    EXPECT_TRUE(dialogs.errors.empty());
    ASSERT_EQ(frame.lvAttachments->count(), 2);
    test::SaveScreenshot(&frame, "note_attachments");

    // Listed for a new load of the item too, under their names.
    TFrmNoteDetail other(FormServices());
    other.LoadItem(item.get());
    ASSERT_EQ(other.lvAttachments->count(), 2);

    SaveRow("blob.bin");
    SaveRow(QString::fromStdString(odd));
    // The dialog was offered bare names, in save order, including the odd characters unchanged.
    EXPECT_EQ(dialogs.offered, (std::vector<QString>{"blob.bin", QString::fromStdString(odd)}));
    EXPECT_EQ(test::ReadFile(saved / "blob.bin"), binary);
    EXPECT_EQ(test::ReadFile(saved / odd), "plain text\n");
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(AttachmentList, DropForwardedByTheMainWindowGoesOnlyOnTheList) {
    const std::string file = MakeFile("forwarded.txt", "forwarded");
    // effect starts as MoveAction, so reading CopyAction afterwards proves the call set it.
    Qt::DropAction effect = Qt::MoveAction;
    const QPoint inside = frame.lvAttachments->mapToGlobal(frame.lvAttachments->rect().center());
    const QPoint header = frame.mapToGlobal(QPoint(10, 10));
    EXPECT_TRUE(frame.DropTargetDragOver(inside, effect));
    EXPECT_EQ(effect, Qt::CopyAction);
    // Over the frame's header the call still returns true but sets IgnoreAction: the drag is
    // claimed and the drop refused there.
    EXPECT_TRUE(frame.DropTargetDragOver(header, effect));
    EXPECT_EQ(effect, Qt::IgnoreAction);

    std::unique_ptr<QMimeData> data(FileUrls({file}));
    EXPECT_TRUE(frame.DropTargetDrop(data.get(), inside, effect));
    EXPECT_EQ(effect, Qt::CopyAction);
    ASSERT_EQ(frame.lvAttachments->count(), 1);
    SaveRow("forwarded.txt");
    EXPECT_EQ(test::ReadFile(saved / "forwarded.txt"), "forwarded");

    // A file that cannot be read ends the drop with a clear error; what was
    // stored before it stays listed.
    std::unique_ptr<QMimeData> partly(
        FileUrls({MakeFile("first.txt", "first"), (Environment().Root() / "in" / "missing.txt").string()}));
    // first.txt comes before the missing file, so it is stored; the count rises from 1 to 2 while
    // the call reports failure and one error naming the missing file.
    EXPECT_FALSE(frame.DropTargetDrop(partly.get(), inside, effect));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(dialogs.errors[0].contains("missing.txt")) << dialogs.errors[0].toStdString();
    EXPECT_EQ(frame.lvAttachments->count(), 2);
    EXPECT_EQ(frame.lvAttachments->findItems("first.txt", Qt::MatchExactly).size(), 1);

    // A frame with no item takes nothing.
    TFrmNoteDetail empty(FormServices());
    empty.show();
    // With no item loaded, the drop is refused and effect set to IgnoreAction, even for data
    // another frame accepted.
    EXPECT_FALSE(empty.DropTargetDrop(data.get(), inside, effect));
    EXPECT_EQ(effect, Qt::IgnoreAction);
}

// A descriptor from elsewhere names a path: only its last part is offered,
// and the save dialog decides the folder.
TEST_F(AttachmentList, DescriptorPathIsReducedToItsName) {
    std::unique_ptr<QMimeData> data(FileUrls({MakeFile("x", "inside")}));
    Qt::DropAction effect = Qt::IgnoreAction;
    const QPoint inside = frame.lvAttachments->mapToGlobal(frame.lvAttachments->rect().center());
    ASSERT_TRUE(frame.DropTargetDrop(data.get(), inside, effect));
    ASSERT_EQ(frame.lvAttachments->Attachments().size(), 1u);
    const TQlAttachment stored = frame.lvAttachments->Attachments()[0];
    // The descriptor beside the data file (Path + ".def") is rewritten with the same key but the
    // name "../x", and the item is reloaded so the list shows that name.
    test::WriteFile(stored.Path + ".def", MakeAttachmentDescriptor(stored.EncryptionKey, "../x"));
    frame.LoadItem(item.get());

    // Saved by a double click on its row.
    QListWidget* list = frame.lvAttachments;
    ASSERT_EQ(list->count(), 1);
    ASSERT_EQ(list->item(0)->text(), "../x");
    const QPoint row = list->visualItemRect(list->item(0)).center();
    // The first click selects the row; the double click then starts the save.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    EXPECT_EQ(dialogs.offered, std::vector<QString>{"x"});
    EXPECT_EQ(test::ReadFile(saved / "x"), "inside");
    // "../x" must not resolve outside the chosen folder: nothing may appear in the parent of
    // saved.
    EXPECT_FALSE(fs::exists(saved.parent_path() / "x"));
}

// A damaged data file is told; nothing is written and the stored files stay.
TEST_F(AttachmentList, DamagedAttachmentIsToldAndNothingSaved) {
    std::unique_ptr<QMimeData> data(FileUrls({MakeFile("doc.txt", std::string(100, 'd'))}));
    Qt::DropAction effect = Qt::IgnoreAction;
    const QPoint inside = frame.lvAttachments->mapToGlobal(frame.lvAttachments->rect().center());
    ASSERT_TRUE(frame.DropTargetDrop(data.get(), inside, effect));
    const TQlAttachment stored = frame.lvAttachments->Attachments().at(0);
    std::string bytes = test::ReadFile(stored.Path);
    // Cutting the last 7 bytes of the stored data for the 100-byte input damages it.
    bytes.resize(bytes.size() - 7);
    test::WriteFile(stored.Path, bytes);

    SaveRow("doc.txt");
    EXPECT_EQ(dialogs.errors.size(), 1u);
    // The save dialog was never shown, so the damage is found before asking where to save.
    EXPECT_TRUE(dialogs.offered.empty());
    EXPECT_TRUE(fs::is_empty(saved));
    // The damaged file is left exactly as truncated, not removed or repaired.
    EXPECT_EQ(test::ReadFile(stored.Path), bytes);
}

TEST_F(AttachmentList, DeleteMessageAsksForASelectedRowAndDeletesIt) {
    std::unique_ptr<QMimeData> data(FileUrls({MakeFile("gone.txt", "soon gone")}));
    Qt::DropAction effect = Qt::IgnoreAction;
    const QPoint inside = frame.lvAttachments->mapToGlobal(frame.lvAttachments->rect().center());
    ASSERT_TRUE(frame.DropTargetDrop(data.get(), inside, effect));
    const TQlAttachment stored = frame.lvAttachments->Attachments().at(0);

    frame.lvAttachments->clearSelection();
    frame.lvAttachments->setCurrentItem(nullptr);
    // With argument 1 the call only reports whether a row is current: 0 with no selection, 1 once
    // row 0 is set.
    EXPECT_EQ(frame.lvAttachments->DeleteAttachmentsMessage(1), 0);
    frame.lvAttachments->setCurrentRow(0);
    EXPECT_EQ(frame.lvAttachments->DeleteAttachmentsMessage(1), 1);
    // Argument 0 performs the delete after the recorded confirmation.
    frame.lvAttachments->DeleteAttachmentsMessage(0);  // the confirmation answers OK
    EXPECT_EQ(frame.lvAttachments->count(), 0);
    // Both the data file and its .def descriptor are removed from disk.
    EXPECT_FALSE(fs::exists(stored.Path));
    EXPECT_FALSE(fs::exists(stored.Path + ".def"));
}

}  // namespace
}  // namespace quillet
