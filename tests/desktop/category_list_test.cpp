#include "desktop/category_list.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>

#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "vault/ui/images.h"

namespace quillet {
namespace {

class CategoryList : public test::DesktopTest {
protected:
    test::TBrowseVault& Browse() {
        if (!m_browse)
            m_browse = std::make_unique<test::TBrowseVault>(Environment().Root(), Settings());
        return *m_browse;
    }
    static QStringList Captions(const TQlCategoryList& list) {
        QStringList captions;
        for (int row = 0; row < list.count(); ++row)
            captions << list.item(row)->text();
        return captions;
    }

private:
    std::unique_ptr<test::TBrowseVault> m_browse;
};

TEST_F(CategoryList, RowsInOrderWithGeneratedPasswordsOnlyWhenAsked) {
    TQlCategories& categories = Browse().Categories();
    TQlCategoryList list;
    const QStringList six = {"Logins", "Wallet", "Accounts", "Software", "Secure Notes", "Identities"};
    list.Fill(categories, false);
    EXPECT_EQ(Captions(list), six);
    EXPECT_EQ(list.RowOf(&categories.GetGeneratedPasswords()), -1);
    EXPECT_EQ(list.CategoryAt(6), nullptr);

    list.Fill(categories, true);  // filled again: nothing doubled
    EXPECT_EQ(Captions(list), QStringList(six) << "Generated Passwords");
    EXPECT_EQ(list.CategoryAt(0), &categories.GetLogins());
    EXPECT_EQ(list.CategoryAt(4), &categories.GetSecureNotes());
    EXPECT_EQ(list.RowOf(&categories.GetGeneratedPasswords()), 6);
    EXPECT_EQ(list.RowOf(&categories.GetIdentities()), 5);
}

TEST_F(CategoryList, ListIsExactlyAsHighAsItsRows) {
    TQlCategoryList list;
    list.resize(200, 500);
    list.Fill(Browse().Categories(), false);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list, 60000));
    EXPECT_EQ(list.viewport()->height(), 6 * 38);
    EXPECT_EQ(list.visualItemRect(list.item(5)), QRect(0, 5 * 38, list.viewport()->width(), 38));
    list.Fill(Browse().Categories(), true);
    EXPECT_EQ(list.height(), 7 * 38 + 2 * list.frameWidth());
}

TEST_F(CategoryList, RowTextShowsACountOfOneOrMoreWhenAsked) {
    TQlCategories& categories = Browse().Categories();
    TQlSystemCategory& logins = categories.GetLogins();
    categories.ClearAll();
    // Painting never counts: until the counts are known, captions alone.
    EXPECT_EQ(CategoryRowText(logins, true), "Logins");
    categories.CountSystemItems();
    EXPECT_EQ(CategoryRowText(logins, false), "Logins");
    EXPECT_EQ(CategoryRowText(logins, true), "Logins (4)");  // the trashed login not counted
    EXPECT_EQ(CategoryRowText(categories.GetSoftware(), true), "Software (1)");
    // An empty category shows no "(0)".
    TQlSystemCategory& wallet = Vault().Categories().GetWallet();
    ASSERT_EQ(wallet.GetItemCount(false), 0);
    EXPECT_EQ(CategoryRowText(wallet, true), "Wallet");
}

TEST_F(CategoryList, PicturesAreFoundAndTheirIndexesWritten) {
    TImageList categoryImages(32, 32), itemImages(16, 16);
    LoadCategoryImages(categoryImages);
    LoadItemImages(itemImages);
    EXPECT_EQ(categoryImages.Count(), 7);
    EXPECT_EQ(itemImages.Count(), 7);
    for (size_t i = 0; i < CategoryImages().size(); ++i) {
        EXPECT_EQ(CategoryImages()[i].ImageIndex, int(i)) << CategoryImages()[i].Name;
        EXPECT_EQ(KindImages()[i].ImageIndex, int(i)) << KindImages()[i].Name;
    }
    EXPECT_EQ(TQlCategories::GetCategoryImageIndex(Browse().Categories().GetIdentities()), 5);
    // Other pictures of the main window are there too, at their sizes.
    const struct {
        const char* name;
        QSize size;
    } pictures[] = {{"Lock", {32, 32}},         {"Unlock", {32, 32}},        {"Preferences", {32, 32}},
                    {"TBWebForms", {32, 32}},   {"TBWallet", {32, 32}},      {"TBAccounts", {32, 32}},
                    {"TBSoftware", {32, 32}},   {"TBSecureNotes", {32, 32}}, {"TBIdentities", {32, 32}},
                    {"TBPasswords", {32, 32}},  {"TBFolder", {32, 32}},      {"Search", {32, 32}},
                    {"TBAutoType", {32, 32}},   {"Locked", {32, 32}},        {"Unlocked", {32, 32}},
                    {"SystemFolder", {16, 16}}, {"TrashFolder", {16, 16}},   {"UserFolder", {16, 16}},
                    {"ItemHeader", {600, 36}}};
    for (const auto& picture : pictures)
        EXPECT_EQ(LoadPngResource(picture.name).size(), picture.size) << picture.name;
    EXPECT_NE(LoadPngResource("Locked"), LoadPngResource("Unlocked"));
}

// The painted rows: picture at (3, 3), selection and disabled colours from the palette.
TEST_F(CategoryList, RowsArePaintedWithPictureAndStateColours) {
    TImageList images(32, 32);
    LoadCategoryImages(images);
    TQlCategoryList list;
    list.SetImages(&images);
    list.SetViewItemCounts(true);
    list.resize(220, 300);
    list.Fill(Browse().Categories(), true);
    list.setCurrentRow(1);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list, 60000));
    list.setFocus();

    const QPalette palette = list.palette();
    QImage shot = list.viewport()->grab().toImage();
    // Away from the picture and the text: the row's background.
    EXPECT_EQ(shot.pixelColor(36, 1), palette.color(QPalette::Active, QPalette::Base));
    const QColor selected = shot.pixelColor(36, 38 + 1);
    EXPECT_TRUE(selected == palette.color(QPalette::Active, QPalette::Highlight) ||
                selected == palette.color(QPalette::Inactive, QPalette::Highlight))
        << selected.name().toStdString();
    // The picture lies at (3, 3): its middle differs from the background, the
    // margins around it do not.
    const QImage picture = images.Image(0);
    const QColor middle = picture.pixelColor(16, 16);
    ASSERT_EQ(middle.alpha(), 255);
    EXPECT_EQ(shot.pixelColor(3 + 16, 3 + 16), middle);
    EXPECT_EQ(shot.pixelColor(1, 1), palette.color(QPalette::Active, QPalette::Base));
    test::SaveScreenshot(&list, "category_list");

    list.setEnabled(false);
    shot = list.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(36, 1), palette.color(QPalette::Disabled, QPalette::Button));
    EXPECT_EQ(shot.pixelColor(36, 38 + 1), palette.color(QPalette::Disabled, QPalette::Button));
}

}  // namespace
}  // namespace quillet
