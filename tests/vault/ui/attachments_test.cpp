/*
 * Tests the attachment functions and the TQlAttachmentList widget against an unlocked vault from
 * test::NoteVault, with every dialog sent to gmock's MockDialogs. AddAttachments stores, for each
 * file, a data file named by an id, plus ".icn" and ".def" files beside it. The tests list these
 * with GetItemAttachments, decrypt them on their own with the openssl command line, and save them
 * back through SaveAttachmentAs. Other cases cover read and disk-full failures, descriptor
 * parsing, name cleaning on save, deletion after confirmation, and files dropped onto the list's
 * viewport.
 */
#include "vault/ui/attachments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "platform/errors.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "tests/vault/note_vault.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Copies the decrypted bytes one by one, so they can be compared with a std::string.
std::string StringOfChars(const TQlChars& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
using test::FileOf;
using test::ReadFile;
using test::RunPeer;
using test::TempDir;
using test::WriteFile;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;

// An unlocked vault with one note, whose attachments go under its level key.
class AttachmentTest : public test::NoteVault {
protected:
    // Runs the openssl tool with AES-128-CBC and an MD5-based key derivation from the pass phrase.
    // The stored files must be in this salted format to decrypt.
    std::string OpensslDecrypt(const std::string& file, const std::string& key) {
        return RunPeer(
            {"openssl", "enc", "-d", "-aes-128-cbc", "-md", "md5", "-pass", "pass:" + key, "-in", file});
    }
    // Defaults to levelKey, the key of the note's level in the fixture.
    std::string OpensslDecrypt(const std::string& file) { return OpensslDecrypt(file, levelKey); }

    // Asserts the row really is selected, so a failed selection cannot pass for a failed action
    // later.
    void Select(int row) {
        list.setCurrentRow(row);
        ASSERT_TRUE(list.item(row)->isSelected());
    }

    test::MockDialogs dialogs;
    // Built on the mock, so every message box and file dialog the list opens must match an
    // expectation.
    TQlAttachmentList list{dialogs};
};

TEST_F(AttachmentTest, AddedFilesListDecryptWithOpensslAndSaveBackByteForByte) {
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>(i * 7 % 256);  // NUL bytes included
    // The names carry &, <, > and quotes to test descriptor text. The empty file checks
    // zero-length content.
    const std::string names[] = {"report.pdf", "R&D <draft> \"one\".bin", "empty.txt"};
    const std::string contents[] = {"%PDF-1.4 short", binary, ""};
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(dir / ("in" + std::to_string(i)));
        files.push_back(FileOf(dir, "in" + std::to_string(i) + "/" + names[i], contents[i]));
    }
    // The return value counts the files stored.
    EXPECT_EQ(AddAttachments(files, keychain, *item), 3);

    const TQlAttachments stored = GetItemAttachments(*item);
    ASSERT_EQ(stored.size(), 3u);
    list.LoadAttachments(*item);
    ASSERT_EQ(list.count(), 3);
    for (int row = 0; row < 3; ++row) {
        const TQlAttachment& a = stored[row];
        EXPECT_EQ(list.item(row)->text().toStdString(), a.FileName);
        // UserRole holds the row's index into the loaded attachments.
        EXPECT_EQ(list.item(row)->data(Qt::UserRole).toInt(), row);
        EXPECT_EQ(a.EncryptionKey, keyID);
        EXPECT_TRUE(IsValidId(fs::path(a.Path).filename().string()));
        // The stored order is not assumed, so each row's name is mapped back to the file it came
        // from.
        const int i = std::find(std::begin(names), std::end(names), a.FileName) - std::begin(names);
        ASSERT_LT(i, 3) << a.FileName;
        // No code of ours on this path: the stored data and icon are openssl's salted format.
        EXPECT_EQ(OpensslDecrypt(a.Path), contents[i]);
        const std::string png = OpensslDecrypt(a.Path + ".icn");
        const QImage icon = QImage::fromData(QByteArray::fromStdString(png), "PNG");
        // The icon must decode as a 32 by 32 PNG that has an alpha channel.
        EXPECT_EQ(icon.size(), QSize(32, 32));
        EXPECT_TRUE(icon.hasAlphaChannel());
        // The descriptor holds the name as it is, as other readers of the format expect.
        const std::string def = ReadFile(a.Path + ".def");
        EXPECT_NE(def.find("<string>" + names[i] + "</string>"), std::string::npos);

        Select(row);
        const std::string target = dir / ("out" + std::to_string(row));
        // The save dialog must be offered the stored name with an overwrite prompt. The mock then
        // answers with the target path and true, as if the user had accepted.
        EXPECT_CALL(dialogs, SaveFile(_, _)).WillOnce(Invoke([&](QWidget*, TFileDialogRequest& request) {
            EXPECT_EQ(request.fileName.toStdString(), names[i]);
            EXPECT_TRUE(request.overwritePrompt);
            request.fileName = QString::fromStdString(target);
            return true;
        }));
        SaveAttachmentAs(nullptr, list, keychain, *item);
        EXPECT_EQ(ReadFile(target), contents[i]);
        ::testing::Mock::VerifyAndClearExpectations(&dialogs);
    }
    // The key never stays behind in the engine.
    std::string value = "unset";
    // The call succeeds but leaves value at its seed, so nothing was left in the variable.
    ASSERT_TRUE(keychain.GetCrypt().GetVariable("attachmentEncryptionKey", value));
    EXPECT_EQ(value, "unset");
}

TEST_F(AttachmentTest, UnreadableFileEndsTheRunAndKeepsWhatWasStored) {
    const std::string good = FileOf(dir, "good.txt", "kept");
    // The missing second file throws EQuillet. The first file stays stored and the third is never
    // reached, so exactly one attachment remains.
    EXPECT_THROW(AddAttachments({good, dir / "missing.txt", good}, keychain, *item), EQuillet);
    ASSERT_EQ(GetItemAttachments(*item).size(), 1u);
}

TEST_F(AttachmentTest, AFullDiskIsSaidAndLeavesNoHalfAttachment) {
    ASSERT_EQ(AddAttachments({FileOf(dir, "first.txt", "kept")}, keychain, *item), 1);
    const std::string folder = AttachmentFolder(vault, item->GetUuid());
    const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    std::string message;
    {
        // full lives only in this block, so the checks below run after it ends.
        const auto full = disk.FilesHold(3);
        try {
            AddAttachments({FileOf(dir, "second.txt", std::string(500, 's'))}, keychain, *item);
        } catch (const EQuillet& e) {
            message = e.what();
        }
    }
    EXPECT_THAT(message, ::testing::HasSubstr("No space left on device"));
    // An unchanged entry count means no data, icon or descriptor file of the failed add is left in
    // the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
    const TQlAttachments stored = GetItemAttachments(*item);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].FileName, "first.txt");
}

TEST_F(AttachmentTest, AttachmentsFollowTheItemsLevel) {
    // Setting SL3 moves the item to the keychain's SL3 key id, and new attachments follow it. Both
    // openssl, given the SL3 level key, and DecryptAttachment must read the data back.
    item->SetSecurityLevel("SL3");
    std::string sl3;
    ASSERT_TRUE(keychain.EvalString("keychain.keyIDs.SL3", sl3));
    ASSERT_EQ(item->GetKeyID(), sl3);
    ASSERT_EQ(AddAttachments({FileOf(dir, "low.txt", "low level")}, keychain, *item), 1);
    const TQlAttachments stored = GetItemAttachments(*item);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].EncryptionKey, sl3);
    EXPECT_EQ(OpensslDecrypt(stored[0].Path, keychain.GetCrypt().GetLevelKey("SL3")), "low level");
    EXPECT_EQ(StringOfChars(DecryptAttachment(keychain, stored[0])), "low level");
}

TEST_F(AttachmentTest, DescriptorsHoldValuesAsTheyAreBothWays) {
    struct Case {
        std::string text;
        bool ok;
        std::string fileName;
    };
    // Builds a descriptor as another installation writes it, with key and name placed in it raw.
    const auto def = [](const std::string& key, const std::string& name) {
        return "<plist><dict><key>encrypted</key><true/><key>encryptionKey</key><string>" + key +
               "</string><key>filename</key><string>" + name + "</string></dict></plist>";
    };
    const std::string id = "0123456789ABCDEF0123456789abcdef";
    // Names are written and read as the raw text between the string tags; entities are never
    // decoded. The only change on writing is the "<" that would open a closing tag, which becomes
    // "_". Only a 32-character id is accepted as a key. A path, a quote, a 33rd character, an
    // empty key or a missing file name all fail.
    const Case cases[] = {
        // Written here and read back.
        {MakeAttachmentDescriptor(id, "R&D <draft>.txt"), true, "R&D <draft>.txt"},
        {MakeAttachmentDescriptor(id, "it's \"q\".txt"), true, "it's \"q\".txt"},
        {MakeAttachmentDescriptor(id, "AT&amp;T.doc"), true, "AT&amp;T.doc"},
        // A closing tag inside a name could never be found again; it is broken up.
        {MakeAttachmentDescriptor(id, "a</String>b.txt"), true, "a_/String>b.txt"},
        // Written by another installation: the text between the tags, entities included.
        {def(id, "R&amp;D.txt"), true, "R&amp;D.txt"},
        {def(id, "a&b <c>.txt"), true, "a&b <c>.txt"},
        {def(id, "&#x263A;&bogus;.doc"), true, "&#x263A;&bogus;.doc"},
        {def("../x", "a.txt"), false, ""},
        {def(id.substr(0, 31) + "'", "a.txt"), false, ""},
        {def(id + "0", "a.txt"), false, ""},
        {def("", "a.txt"), false, ""},
        {"<key>encryptionKey</key><string>" + id + "</string>", false, ""},
    };
    for (const Case& c : cases) {
        std::string key;
        std::string name;
        // key and name are only checked when the read succeeds.
        EXPECT_EQ(ReadAttachmentDescriptor(c.text, key, name), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(key, id);
            EXPECT_EQ(name, c.fileName) << c.text;
        }
    }
    EXPECT_NE(MakeAttachmentDescriptor(id, "R&D <draft>.txt").find("<string>R&D <draft>.txt</string>"),
              std::string::npos);

    // The item lists a descriptor of another installation with the name it holds.
    const std::string folder = AttachmentFolder(vault, item->GetUuid());
    fs::create_directories(folder);
    const std::string other = NewGuidString();
    WriteFile(folder + "/" + other + ".def", def(keyID, "R&amp;D <b>x</b>.txt"));
    const TQlAttachments listed = GetItemAttachments(*item);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].FileName, "R&amp;D <b>x</b>.txt");
    fs::remove(folder + "/" + other + ".def");
}

TEST(AttachmentSaveName, KeepsOnlyAName) {
    // Only the last component is kept, with "/" and "\" both taken as separators. "..", a trailing
    // separator and the empty name all fall back to "attachment".
    const std::pair<std::string, std::string> cases[] = {
        {"R&D <draft>.txt", "R&D <draft>.txt"},
        {"../../.bashrc", ".bashrc"},
        {"C:\\Users\\me\\a.txt", "a.txt"},
        {"/etc/passwd", "passwd"},
        {"..", "attachment"},
        {"dir/", "attachment"},
        {"", "attachment"},
    };
    for (const auto& [stored, offered] : cases)
        EXPECT_EQ(AttachmentSaveName(stored), offered) << stored;
}

// Two descriptors are skipped: one whose key is not an id, and one whose own file name is not an
// id. So neither the stored list nor the widget shows anything.
TEST_F(AttachmentTest, MaliciousDescriptorsStayOutOfTheList) {
    const auto def = [](const std::string& key, const std::string& name) {
        return "<plist><dict><key>encrypted</key><true/><key>encryptionKey</key><string>" + key +
               "</string><key>filename</key><string>" + name + "</string></dict></plist>";
    };
    const std::string id = "0123456789ABCDEF0123456789abcdef";
    // A malicious descriptor on disk is left out of the list, and never reaches the engine.
    const std::string folder = AttachmentFolder(vault, item->GetUuid());
    fs::create_directories(folder);
    WriteFile(folder + "/" + NewGuidString() + ".def", def("x'); keychain = null; ('", "evil.txt"));
    WriteFile(folder + "/notanid.def", MakeAttachmentDescriptor(id, "stray.txt"));
    EXPECT_TRUE(GetItemAttachments(*item).empty());
    list.LoadAttachments(*item);
    EXPECT_EQ(list.count(), 0);
}

TEST_F(AttachmentTest, DamagedDataFileGivesAClearErrorAndLosesNothing) {
    ASSERT_EQ(AddAttachments({FileOf(dir, "notes.txt", std::string(100, 'n'))}, keychain, *item), 1);
    const TQlAttachment a = GetItemAttachments(*item).at(0);
    // Kept so the damage can be undone between cases.
    const std::string original = ReadFile(a.Path);
    // The format carries no MAC, so only damage the cipher itself must catch is
    // used: random bytes of whole blocks would pass the padding check 1 time in 256.
    for (const std::string& damaged : {original.substr(0, original.size() - 5), std::string("garbage"),
                                       std::string("Salted__") + std::string(8, 'x'),
                                       std::string("Salted__") + std::string(8 + 33, 'x')}) {
        WriteFile(a.Path, damaged);
        try {
            DecryptAttachment(keychain, a);
            ADD_FAILURE() << "no error";
        } catch (const EQuillet& e) {
            // The error must name the attachment by its file name.
            EXPECT_THAT(e.what(), ::testing::HasSubstr("notes.txt"));
        }
        list.LoadAttachments(*item);
        Select(0);
        // Saving shows one error box and never opens the save dialog.
        EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtError, _, _, _, _)).WillOnce(Return(mrOk));
        EXPECT_CALL(dialogs, SaveFile(_, _)).Times(0);
        SaveAttachmentAs(nullptr, list, keychain, *item);
        ::testing::Mock::VerifyAndClearExpectations(&dialogs);
        // The damaged data and its descriptor both stay, so a failed read deletes nothing.
        EXPECT_EQ(ReadFile(a.Path), damaged);
        EXPECT_TRUE(fs::exists(a.Path + ".def"));
    }
    fs::remove(a.Path);
    // A missing data file also throws.
    EXPECT_THROW(DecryptAttachment(keychain, a), EQuillet);
}

TEST_F(AttachmentTest, DeleteAsksAndRemovesTheThreeFiles) {
    ASSERT_EQ(AddAttachments({FileOf(dir, "a.txt", "A"), FileOf(dir, "b.txt", "B")}, keychain, *item), 2);
    list.LoadAttachments(*item);
    Select(0);
    const TQlAttachment first = list.Attachments()[0];
    const QString name = QString::fromStdString(first.FileName);
    // The exact question: CRLF line breaks, and the name in quotes twice. The mock answers Cancel
    // first and OK second.
    const QString question = QStringLiteral(
                                 "Are you sure you want to delete \"%1\"?\r\n\r\n\"%1\" will be "
                                 "permanently destroyed. You cannot undo this action.")
                                 .arg(name);
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtConfirmation, _, question, mbOK | mbCancel, _))
        .WillOnce(Return(mrCancel))
        .WillOnce(Return(mrOk));
    list.DeleteAttachment(*item);
    // Cancel keeps both rows.
    EXPECT_EQ(list.count(), 2);
    Select(0);
    // Deletion is expected to succeed anyway.
    fs::remove(first.Path + ".icn");  // a missing icon is no error
    list.DeleteAttachment(*item);
    EXPECT_EQ(list.count(), 1);
    // The data, descriptor and icon files are all gone, and only the other attachment is listed.
    for (const char* ext : {"", ".def", ".icn"})
        EXPECT_FALSE(fs::exists(first.Path + ext)) << ext;
    EXPECT_EQ(GetItemAttachments(*item).size(), 1u);
}

TEST_F(AttachmentTest, DeleteMessageAsksTheFormAndDropAddsFiles) {
    // With no OnCanDelete handler the message gives 0. With one, the result follows its answer,
    // and a count of 0 gives 0 as well. OnDelete runs only in the one allowed case.
    EXPECT_EQ(list.DeleteAttachmentsMessage(1), 0);
    bool allow = true;
    int deletes = 0;
    list.OnCanDelete = [&](QObject* sender, bool& allowed) {
        EXPECT_EQ(sender, &list);
        allowed = allow;
    };
    list.OnDelete = [&](QObject*) { ++deletes; };
    EXPECT_EQ(list.DeleteAttachmentsMessage(1), 1);
    allow = false;
    EXPECT_EQ(list.DeleteAttachmentsMessage(1), 0);
    EXPECT_EQ(list.DeleteAttachmentsMessage(0), 0);
    EXPECT_EQ(deletes, 1);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(FileOf(dir, "dropped.png", "PNG"))),
                  QUrl(QStringLiteral("https://example.com/remote.txt"))});
    // Only the local file URL is added; the https one is skipped.
    EXPECT_EQ(DropAttachments(nullptr, list, keychain, data, *item), 1);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("dropped.png"));
}

TEST_F(AttachmentTest, FilesDraggedOntoTheListAreAdded) {
    list.resize(200, 100);
    list.show();
    list.LoadAttachments(*item);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(FileOf(dir, "dragged.txt", "text")))});
    // A drag arrives where the rows are drawn: the list's viewport.
    QWidget* target = list.viewport();
    const QPointF at(50, 50);
    // Enter, move and drop are sent in the order a real drag brings them, and each must be
    // accepted.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("dragged.txt"));

    // Anything but files is refused.
    QMimeData text;
    text.setText(QStringLiteral("just text"));
    QDragEnterEvent refused(at.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    // Text with no file URLs is refused as soon as it enters.
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(AttachmentTest, EmptyListShowsTheDropHint) {
    list.resize(200, 100);
    list.LoadAttachments(*item);
    // grab paints the widget without showing it, giving the empty list's image.
    const QImage empty = list.grab().toImage();
    ASSERT_EQ(AddAttachments({FileOf(dir, "x.txt", "x")}, keychain, *item), 1);
    list.LoadAttachments(*item);
    list.clearSelection();
    // With no selection and no current row, no highlight shows in the filled image.
    list.setCurrentRow(-1);
    const QImage filled = list.grab().toImage();
    // The hint sits in the middle, where a one-row list has nothing.
    const QRect middle(40, 40, 120, 20);
    EXPECT_NE(empty.copy(middle), filled.copy(middle));
    // Counts pixels that differ from the region's top-left pixel. More than 20 means the hint text
    // was drawn, not just a plain background.
    int inked = 0;
    const QImage m = empty.copy(middle);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            inked += m.pixel(x, y) != m.pixel(0, 0);
    EXPECT_GT(inked, 20);
}

}  // namespace
}  // namespace quillet
