/*
 * Tests reading a 16 x 16 icon out of a Windows program, a file-type icon for other files, and the
 * wallet edit dialog's icon commands for a software item. TPeBuilder writes a minimal program in
 * memory; tests write it, spoiled copies and plain files into a temporary folder with Write and
 * pass the paths to ReadExecutableIcon, SoftwareIconOf or the dialog. Dialog tests create an item
 * with NewItem, open it through TItemInDialog and check the PNG at the item's thumb path;
 * TPickingDialogs answers or cancels the select button's file dialog.
 */
#include "desktop/forms/software_icon.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>

#include "desktop/forms/wallet_forms.h"
#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "vault/items/ql_items.h"
#include "vault/net/thumbs.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Builds a small Windows program holding one icon group with one 16 x 16,
// 32-bit icon: half-transparent red, its top-left pixel fully transparent.
class TPeBuilder {
public:
    // The resource section's address once loaded and its offset in the file; Build pads the
    // headers to kSectionOffset and appends the section there.
    static constexpr uint32_t kSectionRva = 0x1000;
    static constexpr uint32_t kSectionOffset = 0x200;

    // Offsets within the resource section of the pieces a test may spoil.
    static constexpr uint32_t kIconLanguageEntry = 56 + 16;  // the entry of type 3's language directory

    // Headers follow the PE layout: the field at 0x3C points at the signature at 0x40, then the
    // COFF header for one section, a 224-byte optional header with 16 data directories, the third
    // of which names the resource section, and one section header whose sizes and offsets match
    // the appended bytes.
    QByteArray Build() const {
        QByteArray rsrc = Resources();
        QByteArray file(kSectionOffset, '\0');
        Put16(file, 0, 0x5A4D);
        Put32(file, 0x3C, 0x40);
        Put32(file, 0x40, 0x00004550);
        const int coff = 0x44;
        Put16(file, coff, 0x14C);
        Put16(file, coff + 2, 1);
        Put16(file, coff + 16, 224);
        const int optional = coff + 20;
        Put16(file, optional, 0x10B);
        Put32(file, optional + 92, 16);
        Put32(file, optional + 96 + 2 * 8, kSectionRva);
        Put32(file, optional + 96 + 2 * 8 + 4, uint32_t(rsrc.size()));
        // The section table starts right after the optional header, at 0x138; its 40 bytes end
        // well before kSectionOffset.
        const int section = optional + 224;
        file.replace(section, 5, ".rsrc");
        Put32(file, section + 8, uint32_t(rsrc.size()));
        Put32(file, section + 12, kSectionRva);
        Put32(file, section + 16, uint32_t(rsrc.size()));
        Put32(file, section + 20, kSectionOffset);
        return file + rsrc;
    }

    // A 40-byte bitmap header, 16 rows of BGRA pixels, then a zeroed mask of 16 rows of 4 bytes.
    // Rows run bottom-up, so row 15, x 0 is the top-left pixel. Total 40 + 1024 + 64 = 1128 bytes.
    static QByteArray IconData() {
        QByteArray icon(40, '\0');
        Put32(icon, 0, 40);
        Put32(icon, 4, 16);
        Put32(icon, 8, 32);  // colour and mask
        Put16(icon, 12, 1);
        Put16(icon, 14, 32);
        for (int row = 0; row < 16; ++row) {  // bottom-up
            for (int x = 0; x < 16; ++x) {
                const bool corner = row == 15 && x == 0;
                const char bgra[4] = {0, 0, char(0xFF), char(corner ? 0 : 0x80)};
                icon.append(bgra, 4);
            }
        }
        icon.append(QByteArray(16 * 4, '\0'));
        return icon;
    }

    // Little-endian: low byte first; Put32 writes its low half, then its high half.
    static void Put16(QByteArray& b, int at, uint16_t v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    }
    static void Put32(QByteArray& b, int at, uint32_t v) {
        Put16(b, at, uint16_t(v & 0xFFFF));
        Put16(b, at + 2, uint16_t(v >> 16));
    }

    // A three-level tree: the root at 0 has entries for type 3 (directory 32) and type 14
    // (directory 80); each has one id-1 entry leading to a language directory (56, 104) whose
    // entry points at a data entry (128, 144). Values with the top bit set point at a directory,
    // others at a data entry; headers are 16 bytes with the id-entry count at +14.
    static QByteArray Resources() {
        const QByteArray icon = IconData();
        // Group header for one image, then a 14-byte entry for a 16 x 16, 32-bit image of
        // icon.size() bytes whose id 1 matches the icon's entry at 48.
        QByteArray group(6 + 14, '\0');
        Put16(group, 2, 1);
        Put16(group, 4, 1);
        group[6] = 16;
        group[7] = 16;
        Put16(group, 6 + 4, 1);
        Put16(group, 6 + 6, 32);
        Put32(group, 6 + 8, uint32_t(icon.size()));
        Put16(group, 6 + 12, 1);

        QByteArray r(160, '\0');
        const auto dir = [&r](int at, int entries) { Put16(r, at + 14, uint16_t(entries)); };
        const auto entry = [&r](int at, uint32_t id, uint32_t value) {
            Put32(r, at, id);
            Put32(r, at + 4, value);
        };
        dir(0, 2);
        entry(16, 3, 0x80000000u | 32);
        entry(24, 14, 0x80000000u | 80);
        dir(32, 1);
        entry(48, 1, 0x80000000u | 56);
        dir(56, 1);
        entry(72, 0x409, 128);
        dir(80, 1);
        entry(96, 1, 0x80000000u | 104);
        dir(104, 1);
        entry(120, 0x409, 144);
        // Each data entry holds an address, then a size; the icon sits at section offset 160, the
        // group right after it at 160 + 1128.
        Put32(r, 128, kSectionRva + 160);
        Put32(r, 132, uint32_t(icon.size()));
        Put32(r, 144, kSectionRva + 160 + uint32_t(icon.size()));
        Put32(r, 148, uint32_t(group.size()));
        return r + icon + group;
    }
};

class SoftwareIcon : public test::DesktopTest {
protected:
    // Reuses a name by overwriting; returns the path even when opening failed, after recording the
    // failure.
    QString Write(const QString& name, const QByteArray& data) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }
    // A new software item, saved as its dialog's OK saves it.
    std::string NewItem() {
        // The handler clicks OK on the edit dialog NewSoftwareItem shows, so the item is saved and
        // its uuid returned.
        test::WhenModal<TFrmWalletItemEdit>([](TFrmWalletItemEdit* dialog) { dialog->btnOK->click(); });
        return NewSoftwareItem(FormServices(), nullptr, Vault().Keychain(), Vault().Categories(), "");
    }

    QTemporaryDir m_dir;
};

// A saved software item open in its edit dialog.
struct TItemInDialog {
    // Declared before dialog, item is destroyed after it, so the pointer LoadItem receives stays
    // valid for the dialog's whole life.
    TItemInDialog(TQlFormServices services, TKeychain& vault, const std::string& uuid)
        : item(vault, uuid), dialog(services) {
        item.AssignIndexRow();
        dialog.LoadItem(&item);
    }
    TQlSoftwareItem item;
    TFrmWalletItemEdit dialog;
};

TEST_F(SoftwareIcon, ExecutableIconIsReadWithItsAlpha) {
    const QImage icon = ReadExecutableIcon(Write("tool.exe", TPeBuilder().Build()));
    // The top-left pixel keeps alpha 0; the rest keeps its half alpha, within 2 for rounding, and
    // stays red.
    ASSERT_EQ(icon.size(), QSize(16, 16));
    ASSERT_TRUE(icon.hasAlphaChannel());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_NEAR(qAlpha(icon.pixel(8, 8)), 0x80, 2);
    EXPECT_GT(qRed(icon.pixel(8, 8)), 100);
    EXPECT_EQ(qGreen(icon.pixel(8, 8)), 0);
}

// Damaged programs: a clear error, never a crash or a read outside the file.
TEST_F(SoftwareIcon, DamagedExecutablesAreRefused) {
    const QByteArray good = TPeBuilder().Build();
    struct TCase {
        const char* name;
        QByteArray data;
    };
    std::vector<TCase> cases;
    // Cuts at 2 bytes, inside the headers at 0x50, inside a directory at section offset 40, inside
    // the icon's pixels at 170, and 10 bytes before the end inside the group.
    for (int cut : std::initializer_list<int>{2, 0x50, int(TPeBuilder::kSectionOffset) + 40,
                                              int(TPeBuilder::kSectionOffset) + 170, int(good.size()) - 10})
        cases.push_back({"truncated", good.left(cut)});
    // The icon's language entry points back at its own directory.
    QByteArray loop = good;
    // The top bit plus 56 turns the entry into a link to directory 56, the directory that holds
    // it.
    TPeBuilder::Put32(loop, int(TPeBuilder::kSectionOffset + TPeBuilder::kIconLanguageEntry) + 4,
                      0x80000000u | 56);
    cases.push_back({"looping", loop});
    // The root's icon entry points at the root.
    QByteArray rootLoop = good;
    // Top bit with offset 0: the root's first entry leads back to the root.
    TPeBuilder::Put32(rootLoop, int(TPeBuilder::kSectionOffset) + 16 + 4, 0x80000000u);
    cases.push_back({"root loop", rootLoop});
    // The icon's size reaches past the end of the file.
    QByteArray huge = good;
    // Offset 132 is the icon data entry's size field.
    TPeBuilder::Put32(huge, int(TPeBuilder::kSectionOffset) + 132, 0x7FFFFFF0u);
    cases.push_back({"huge size", huge});
    QByteArray far = good;
    // Offset 128 is the icon's address, moved far past the section.
    TPeBuilder::Put32(far, int(TPeBuilder::kSectionOffset) + 128, 0xFFFFFF00u);
    cases.push_back({"address outside", far});
    cases.push_back({"text", QByteArray("just some text, no program")});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case, written to the same name, must throw EQuillet.
        EXPECT_THROW(ReadExecutableIcon(Write("bad.exe", c.data)), EQuillet);
    }
}

TEST_F(SoftwareIcon, OtherFilesTakeTheIconOfTheirType) {
    // A text file gets a non-null 16 x 16 image from its type.
    const QImage icon = SoftwareIconOf(Write("readme.txt", "hello"));
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_FALSE(icon.isNull());
}

// Selecting stores the PNG at the item's icon path; a damaged program keeps
// the icon there was; deleting removes it and its marker.
TEST_F(SoftwareIcon, DialogStoresReplacesAndDeletesTheIcon) {
    const std::string uuid = NewItem();
    ASSERT_FALSE(uuid.empty());
    TItemInDialog open(FormServices(), Vault().Keychain(), uuid);
    TFrmWalletItemEdit& dialog = open.dialog;
    // The thumb path is fixed by the vault folder and the uuid.
    const std::string path = dialog.ThumbPath();
    ASSERT_EQ(path, ThumbFileName(Vault().Path(), uuid));
    // Nothing stored yet, so delete is disabled.
    EXPECT_FALSE(dialog.btnDeleteThumb->isEnabled());

    // An upper-case extension still yields the program's icon, with its transparent corner.
    dialog.SelectThumbFrom(Write("tool.EXE", TPeBuilder().Build()));
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(dialog.btnDeleteThumb->isEnabled());
    QImage stored(QString::fromStdString(path), "PNG");
    EXPECT_EQ(stored.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(stored.pixel(0, 0)), 0);
    const std::string before = test::ReadFile(path);

    // 0x210 bytes keep only the headers and the root directory's header, so reading throws and the
    // earlier PNG stays byte for byte.
    EXPECT_THROW(dialog.SelectThumbFrom(Write("bad.exe", TPeBuilder().Build().left(0x210))), EQuillet);
    EXPECT_EQ(test::ReadFile(path), before);

    // A read-only old icon is replaced all the same.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
    // The text file's type icon replaces the program's, so the bytes change.
    dialog.SelectThumbFrom(Write("notes.txt", "text"));
    EXPECT_NE(test::ReadFile(path), before);

    // A .def marker beside the icon is removed with it.
    test::WriteFile(path + ".def", "x");
    dialog.DeleteThumb();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".def"));
    EXPECT_FALSE(dialog.btnDeleteThumb->isEnabled());
    dialog.ReleaseItem();
}

// The open dialog answers with a file; errors are told in a box and change nothing.
class TPickingDialogs : public IQlDialogs {
public:
    QString file;
    QString filter;
    std::vector<QString> errors;

    TModalResult MessageBox(QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons,
                            TMsgDlgBtn) override {
        // Every message box is recorded and answered OK.
        errors.push_back(text);
        return mrOk;
    }
    bool OpenFile(QWidget*, TFileDialogRequest& request) override {
        filter = request.filter;
        // An empty file acts as a cancelled dialog.
        if (file.isEmpty())
            return false;
        request.fileName = file;
        return true;
    }
    bool SaveFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SelectFolder(QWidget*, const QString&, QString&) override { return false; }
};

TEST_F(SoftwareIcon, SelectButtonAsksForAFileAndTellsWhatWentWrong) {
    const std::string uuid = NewItem();
    ASSERT_FALSE(uuid.empty());
    TPickingDialogs dialogs;
    TItemInDialog open(FormServicesWith(dialogs), Vault().Keychain(), uuid);
    TFrmWalletItemEdit& dialog = open.dialog;
    const std::string path = dialog.ThumbPath();

    // file is empty, so the dialog is cancelled; the filter offered still includes executables.
    dialog.btnSelectThumb->click();  // cancelled
    EXPECT_TRUE(dialogs.filter.contains("*.exe"));
    EXPECT_FALSE(fs::exists(path));

    // A two-byte program fails: one message and no icon written.
    dialogs.file = Write("broken.exe", "MZ");
    dialog.btnSelectThumb->click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_FALSE(fs::exists(path));

    // A good program adds no message and stores the icon.
    dialogs.file = Write("tool.exe", TPeBuilder().Build());
    dialog.btnSelectThumb->click();
    EXPECT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(dialog.btnDeleteThumb->isEnabled());
    dialog.btnDeleteThumb->click();
    EXPECT_FALSE(fs::exists(path));
    dialog.ReleaseItem();
}

}  // namespace
}  // namespace quillet
