/*
 * Tests the desktop item list in two parts: first the row comparator CompareListRows, driven
 * through a table of cases, then TQlItemModel and TQlListView over the logins category of a browse
 * vault that the test harness builds. The ItemList fixture creates that vault the first time a
 * test asks for it, and reloads the logins category on every Logins() call, so each call hands out
 * freshly loaded items. The model tests cover cells and roles, uuid lookup, sorting, inserting and
 * removing rows, refilling rows and reloading. The view tests show the widget and drive it with
 * synthetic mouse and key events, grabbed pixels and signal spies. Many expectations depend on the
 * vault's four listed logins, alpha, Bravo, charlie and Delta, and on its one trashed login.
 */
#include "desktop/item_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "desktop/category_list.h"
#include "tests/desktop/harness/browse_vault.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/ui/images.h"
#include "vault/ui/progress_bar.h"

namespace quillet {
namespace {

// --- the comparator

struct CompareCase {
    // Used by the instantiation's name generator as the test's suffix, so each name must be unique
    // and a valid identifier.
    const char* name;
    // The two rows handed to the comparator in this order; a negative result means a sorts before
    // b.
    TQlSortRow a, b;
    // The sort column; -1 stands for no sort column at all.
    int column;
    std::uint8_t kind;
    bool descending;
    // The expected result, only -1, 0 or 1, because the comparator's magnitude is not part of its
    // contract.
    int want;  // the sign of the result
};

// A row whose caption alone differs. The other fields are empty or zero, so a column-0 comparison
// can only depend on the caption.
TQlSortRow Caption(const char16_t* caption) {
    return {caption, {}, 0, {}};
}
// Column 0 holds the caption, so the cells start at column 1; putting the text second makes it the
// cell of column 2, which the column-2 cases read.
TQlSortRow Text(const char16_t* text) {
    return {u"same", {u"first", text}, 0, {}};
}
// A secs of 0 gives an invalid QDateTime, the "no date" case. The epoch itself therefore cannot be
// written as 0, and the cases use 1 for a date right at 1970.
TQlSortRow Dated(std::int64_t secs, const char16_t* shown) {
    return {u"same", {shown}, 0, secs ? QDateTime::fromSecsSinceEpoch(secs) : QDateTime()};
}
// A row whose strength alone differs; its cell text is empty, so a text comparison would find the
// rows equal.
TQlSortRow Strong(int strength) {
    return {u"same", {u""}, strength, {}};
}

class CompareListRowsTest : public ::testing::TestWithParam<CompareCase> {};

// Normalises the comparator's result to its sign before comparing it with want.
TEST_P(CompareListRowsTest, OrdersTwoRows) {
    const CompareCase& c = GetParam();
    const int got = CompareListRows(c.a, c.b, c.column, c.kind, c.descending);
    EXPECT_EQ(got < 0 ? -1 : (got > 0 ? 1 : 0), c.want);
}

// Short names for the column kinds, to keep the case table readable.
constexpr auto kText = TQlColumn::kindText;
constexpr auto kDate = TQlColumn::kindDate;
constexpr auto kBar = TQlColumn::kindStrength;

// Each case varies one of caption, cell text, date or strength. The descending cases repeat an
// ascending pair and expect the opposite sign, while equal pairs stay 0 in either direction.
INSTANTIATE_TEST_SUITE_P(
    Rows, CompareListRowsTest,
    ::testing::Values(
        CompareCase{"CaptionIgnoresCase", Caption(u"alpha"), Caption(u"ALPHA"), 0, kText, false, 0},
        CompareCase{"CaptionLowerBeforeUpperLetter", Caption(u"bravo"), Caption(u"Charlie"), 0, kText, false,
                    -1},
        CompareCase{"CaptionDescending", Caption(u"bravo"), Caption(u"Charlie"), 0, kText, true, 1},
        CompareCase{"CaptionAccentedLetterAmongItsBase", Caption(u"\u00e9clair"), Caption(u"Zebra"), 0, kText,
                    false, -1},
        CompareCase{"TextColumnIgnoresCase", Text(u"mail"), Text(u"MAIL"), 2, kText, false, 0},
        CompareCase{"TextColumnReadsItsOwnCell", Text(u"b"), Text(u"a"), 2, kText, false, 1},
        // Shown dates that sort the wrong way as text: the stored time decides.
        CompareCase{"DateByStoredTime", Dated(1500000000, u"9/1/17"), Dated(1700000000, u"11/14/23"), 1,
                    kDate, false, -1},
        CompareCase{"DateDescending", Dated(1500000000, u"9/1/17"), Dated(1700000000, u"11/14/23"), 1, kDate,
                    true, 1},
        CompareCase{"NoDateSortsFirst", Dated(0, u""), Dated(1, u"1/1/70"), 1, kDate, false, -1},
        CompareCase{"NoDateBeforeDatesBefore1970", Dated(0, u""), Dated(-86400 * 365, u"1/1/69"), 1, kDate,
                    false, -1},
        CompareCase{"EqualDates", Dated(1600000000, u"x"), Dated(1600000000, u"y"), 1, kDate, false, 0},
        CompareCase{"StrengthNotText", Strong(9), Strong(10), 1, kBar, false, -1},
        CompareCase{"StrengthDescending", Strong(9), Strong(10), 1, kBar, true, 1},
        CompareCase{"EqualStrengths", Strong(40), Strong(40), 1, kBar, true, 0},
        CompareCase{"NoSortColumn", Caption(u"a"), Caption(u"b"), -1, kText, false, 0}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

// --- the model and the view over a vault

class ItemList : public test::DesktopTest {
protected:
    // The vault is built on first use in each test, from the environment's root and settings, and
    // is then reused for the rest of that test.
    test::TBrowseVault& Browse() {
        if (!m_browse)
            m_browse = std::make_unique<test::TBrowseVault>(Environment().Root(), Settings());
        return *m_browse;
    }
    // Reloads the category on every call. Pointers to items taken before a later Logins() call
    // therefore refer to the earlier load.
    TQlSystemCategory& Logins() {
        TQlSystemCategory& logins = Browse().Categories().GetLogins();
        logins.Reload();
        return logins;
    }
    // Titles in row order, so a sort can be compared with an expected list.
    static std::vector<std::u16string> Titles(const TQlItemModel& model) {
        std::vector<std::u16string> titles;
        for (int row = 0; row < model.rowCount(); ++row)
            titles.push_back(model.ItemAt(row)->GetTitle());
        return titles;
    }

private:
    std::unique_ptr<test::TBrowseVault> m_browse;
};

// The model is unsorted here, so row r must name exactly the category's item r.
TEST_F(ItemList, RowsShowTheCategorysCellsAndNameTheirItems) {
    TQlItemModel model;
    TQlSystemCategory& logins = Logins();
    model.SetCategory(&logins);
    // Four rows, because the category does not list the vault's trashed login.
    ASSERT_EQ(model.rowCount(), 4);  // the trashed login is not listed
    // Four columns, and column 2 has the "Password" header; columns 1 and 3 show the location key
    // and the modified time.
    ASSERT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Password");
    for (int row = 0; row < model.rowCount(); ++row) {
        TQlItem* item = model.ItemAt(row);
        ASSERT_EQ(item, logins.GetItem(row));
        EXPECT_EQ(model.data(model.index(row, 0)).toString().toStdU16String(), item->GetTitle());
        EXPECT_EQ(model.data(model.index(row, 1)).toString().toStdU16String(), item->GetLocationKey());
        EXPECT_EQ(model.data(model.index(row, 3)).toString().toStdU16String(),
                  ModifiedText(item->GetUpdatedAt()));
        // SortValueRole gives the stored time, while the display role gives the formatted text;
        // date sorting relies on the stored time.
        EXPECT_EQ(model.data(model.index(row, 3), TQlItemModel::SortValueRole).toDateTime(),
                  item->GetUpdatedAt());
        // Only the strength column has a strength, and shows no text.
        EXPECT_FALSE(model.data(model.index(row, 1), TQlItemModel::StrengthRole).isValid());
        // The password column draws a bar, so its display text is empty.
        EXPECT_TRUE(model.data(model.index(row, 2)).toString().isEmpty());
    }
    // Each fixture login's strength is found through its uuid, because row order alone would not
    // show which login a strength belongs to.
    for (const auto& login : Browse().Logins()) {
        const int row = model.RowOfUuid(login.Uuid);
        ASSERT_GE(row, 0);
        EXPECT_EQ(model.data(model.index(row, 2), TQlItemModel::StrengthRole).toInt(), login.Strength);
    }
    // Row 4 is one past the last row and row -1 is before the first; both must give null rather
    // than an item.
    EXPECT_EQ(model.ItemAt(4), nullptr);
    EXPECT_EQ(model.ItemAt(-1), nullptr);
}

// RowOfUuid compares uuids exactly, letter case included.
TEST_F(ItemList, UuidIsFoundOnlyWithItsExactLetterCase) {
    TQlItemModel model;
    model.SetCategory(&Logins());
    const std::string uuid = Browse().Logins()[2].Uuid;
    std::string upper = uuid;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string lower = uuid;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The case test means something only if the uuid has letters; otherwise the upper and lower
    // forms would be identical.
    ASSERT_NE(upper, lower);  // the uuid has letters
    const int row = model.RowOfUuid(uuid);
    ASSERT_GE(row, 0);
    EXPECT_EQ(model.ItemAt(row)->GetUuid(), uuid);
    // The code picks whichever case form differs from the stored uuid, so the check holds whether
    // the stored uuid is upper, lower or mixed case.
    EXPECT_EQ(model.RowOfUuid(upper == uuid ? lower : upper), -1);
    EXPECT_EQ(model.RowOfUuid(""), -1);
    // A trashed login is not in the list, so its uuid has no row.
    EXPECT_EQ(model.RowOfUuid(Browse().TrashedUuid()), -1);
}

// Sort column and direction for the parameterised view tests.
struct SortCase {
    const char* name;
    int column;
    bool descending;
};

// Combines the vault fixture with gtest parameters, so the sort tests can use Browse() and
// Logins().
class ItemListSort : public ItemList, public ::testing::WithParamInterface<SortCase> {};

// The rows of each sort are those of the comparator, every row still naming its
// own item, and the selection stays with its item.
TEST_P(ItemListSort, OrdersRowsAsTheComparatorAndKeepsTheSelection) {
    const SortCase& c = GetParam();
    TQlListView view;
    TQlSystemCategory& logins = Logins();
    view.ShowCategory(&logins);
    TQlItemModel& model = *view.ItemModel();
    // Fixture login 1 is Bravo; selecting it before the sort checks that the selection follows the
    // item and not the row number.
    const std::string selectedUuid = Browse().Logins()[1].Uuid;  // "Bravo"
    view.setCurrentIndex(model.index(model.RowOfUuid(selectedUuid), 0));

    // Exactly one Sorted signal is expected for each ShowSortColumn call, together with a header
    // arrow that matches the column and direction.
    QSignalSpy sorted(&view, &TQlListView::Sorted);
    view.ShowSortColumn(c.column, c.descending);
    EXPECT_EQ(sorted.count(), 1);
    EXPECT_EQ(view.header()->sortIndicatorSection(), c.column);
    EXPECT_EQ(view.header()->sortIndicatorOrder(), c.descending ? Qt::DescendingOrder : Qt::AscendingOrder);

    // The column kind is read from the category, so the comparator gets the same kind the view
    // used.
    const std::uint8_t kind = logins.GetColumns()[size_t(c.column)].Kind;
    // Rebuilds each shown row as a TQlSortRow from what the model displays, so the check compares
    // the visible order, not the model's internal order.
    std::vector<TQlSortRow> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        std::vector<std::u16string> cells;
        // Starts at column 1, because column 0 is the caption. This matches the cell layout that
        // Text() builds.
        for (int column = 1; column < model.columnCount(); ++column)
            cells.push_back(model.data(model.index(row, column)).toString().toStdU16String());
        rows.push_back({model.data(model.index(row, 0)).toString().toStdU16String(), cells,
                        model.data(model.index(row, 2), TQlItemModel::StrengthRole).toInt(),
                        model.ItemAt(row)->GetUpdatedAt()});
        EXPECT_EQ(rows.back().Caption, model.ItemAt(row)->GetTitle());
    }
    // A non-positive result for each adjacent pair means the whole list is ordered; ties are
    // allowed.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(CompareListRows(rows[i - 1], rows[i], c.column, kind, c.descending), 0) << "row " << i;
    ASSERT_TRUE(view.currentIndex().isValid());
    EXPECT_EQ(model.ItemAt(view.currentIndex().row())->GetUuid(), selectedUuid);
    // Exactly one row is selected, so the sort did not leave stray selections behind.
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ItemListSort,
    ::testing::Values(SortCase{"TitleAscending", 0, false}, SortCase{"TitleDescending", 0, true},
                      SortCase{"LocationAscending", 1, false}, SortCase{"StrengthAscending", 2, false},
                      SortCase{"StrengthDescending", 2, true}, SortCase{"ModifiedAscending", 3, false},
                      SortCase{"ModifiedDescending", 3, true}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

// Uuids in row order; two models compared this way must list the same items in the same order.
std::vector<std::string> Uuids(const TQlItemModel& model) {
    std::vector<std::string> uuids;
    for (int row = 0; row < model.rowCount(); ++row)
        uuids.push_back(model.ItemAt(row)->GetUuid());
    return uuids;
}

// A row added or taken out leaves the rows as a model made afresh over the
// same category and sorted by the same column orders them: the new login ties
// with one of the vault's in each column ("Charlie" and "charlie", the site,
// no password), and equal rows keep the category's order.
TEST_P(ItemListSort, ARowAddedOrRemovedLeavesTheOrderAFreshSortGives) {
    const SortCase& c = GetParam();
    TQlListView view;
    TQlSystemCategory& logins = Logins();
    view.ShowCategory(&logins);
    view.ShowSortColumn(c.column, c.descending);
    TQlItemModel& model = *view.ItemModel();
    // Builds a new model over the same category, sorted the same way, as the reference. It also
    // checks that each row's caption still matches its own item.
    const auto expectFreshOrder = [&](const char* when) {
        TQlItemModel fresh;
        fresh.SetCategory(&logins);
        fresh.Sort(c.column, c.descending);
        EXPECT_EQ(Uuids(model), Uuids(fresh)) << when;
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.data(model.index(row, 0)).toString().toStdU16String(),
                      model.ItemAt(row)->GetTitle())
                << when << ", row " << row;
    };

    // The new login ties with a fixture row in each column: its title "Charlie" equals "charlie"
    // when case is ignored, it shares the site, and with no password its strength ties. Its place
    // is therefore decided only by the tie rule.
    TQlLoginFactory factory(Browse().Keychain(), "", "bravo.example", u"Charlie", logins);
    ASSERT_TRUE(factory.SaveContents()) << factory.Error();
    // The item is read back from the keychain as a record, and the record is added to the
    // category, as a scan would do.
    const std::optional<TQlKeychainItem> record = KeychainScans(Browse().Keychain()).ReadItem(factory.Uuid());
    ASSERT_TRUE(record);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // AddRecord returns the new item's index in the category, and InsertItem turns that index into
    // the row where the model placed it.
    const int row = model.InsertItem(logins.AddRecord(*record));
    EXPECT_EQ(inserted.count(), 1);
    ASSERT_GE(row, 0);
    EXPECT_EQ(model.ItemAt(row)->GetUuid(), factory.Uuid());
    expectFreshOrder("after the insert");

    const std::string bravo = Browse().Logins()[1].Uuid;
    const int bravoRow = model.RowOfUuid(bravo);
    ASSERT_GE(bravoRow, 0);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // RemoveItem takes the item's index in the category, not the row, and hands over ownership of
    // the removed item.
    const std::unique_ptr<TQlItem> gone = model.RemoveItem(model.ItemIndexAt(bravoRow));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->GetUuid(), bravo);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.RowOfUuid(bravo), -1);
    // Four rows: the vault's four, plus Charlie, minus Bravo.
    EXPECT_EQ(model.rowCount(), 4);
    expectFreshOrder("after the removal");
}

// InsertItem accepts only the index of an item just added at the end of the category. Index 0 is
// an item that already has a row, and Count() is past the end.
TEST_F(ItemList, AnIndexThatIsNotTheNewLastAddsNoRow) {
    TQlItemModel model;
    TQlSystemCategory& logins = Logins();
    model.SetCategory(&logins);
    EXPECT_EQ(model.InsertItem(0), -1);
    EXPECT_EQ(model.InsertItem(logins.Count()), -1);  // the category has no such item
    // Removing an index past the end returns null, and the row count is unchanged.
    EXPECT_EQ(model.RemoveItem(logins.Count()), nullptr);
    EXPECT_EQ(model.rowCount(), logins.Count());
}

// Column 0 sorts titles ignoring case. The column-3 lists are the fixture's modified times, oldest
// first and then newest first.
TEST_F(ItemList, KnownOrdersOfTheBrowseVault) {
    TQlItemModel model;
    model.SetCategory(&Logins());
    model.Sort(0, false);
    EXPECT_EQ(Titles(model), (std::vector<std::u16string>{u"alpha", u"Bravo", u"charlie", u"Delta"}));
    model.Sort(3, false);
    EXPECT_EQ(Titles(model), (std::vector<std::u16string>{u"Bravo", u"alpha", u"Delta", u"charlie"}));
    model.Sort(3, true);
    EXPECT_EQ(Titles(model), (std::vector<std::u16string>{u"charlie", u"Delta", u"alpha", u"Bravo"}));
}

// The colour family of a pixel: 'r' dark red, 'o' olive, 'g' dark green, 0 other.
char Family(QColor c) {
    // Classifies by ratios, not exact colours, so anti-aliasing and the style's shading still fall
    // into a family. For example, (150, 20, 20) is 'r' because 2 × 20 < 150; (128, 128, 0) is 'o'
    // because r and g are close and blue is low; (0, 100, 0) is 'g'.
    const int r = c.red(), g = c.green(), b = c.blue();
    if (r > 60 && g * 2 < r && b * 2 < r)
        return 'r';
    // Red requires g below r / 2, while olive requires g within r / 4 of r, so no colour can match
    // both.
    if (r > 60 && g > 60 && std::abs(r - g) * 4 < r && b * 2 < r)
        return 'o';
    if (g > 60 && r * 2 < g && b * 2 < g)
        return 'g';
    return 0;
}

// The family of the colour the list uses for a strength, so expectations follow StrengthColor and
// not fixed RGB values.
char FamilyOfStrength(int strength) {
    return Family(StrengthColor(strength));
}

// The colour family that most of the cell's bar pixels have, or 0.
char BarFamily(const QImage& image, const QRect& cell) {
    // Counts per family, in the order r, o, g.
    int counts[3] = {0, 0, 0};
    // Samples one row of pixels across the middle of the cell, from 2 to 11 pixels in from its
    // left edge. That is ten pixels, fewer if the image ends first.
    const int y = cell.center().y();
    for (int x = cell.left() + 2; x < cell.left() + 12 && x < image.width(); ++x) {
        switch (Family(image.pixelColor(x, y))) {
            case 'r':
                ++counts[0];
                break;
            case 'o':
                ++counts[1];
                break;
            case 'g':
                ++counts[2];
                break;
            default:
                break;
        }
    }
    // max_element takes the first of equal counts, so ties go to r, then o, then g. For example,
    // counts {3, 3, 0} give 'r'.
    const int best = int(std::max_element(counts, counts + 3) - counts);
    // A cell with no red, olive or green pixels gives 0, which is what the test expects for rows
    // without a bar.
    return counts[best] == 0 ? 0 : "rog"[best];
}

TEST_F(ItemList, StrengthBarsStayWithTheirRowsWhenSorted) {
    // Fixes the strength-to-colour bands the later checks rely on: 10 is red, 30 olive, 80 green.
    ASSERT_EQ(FamilyOfStrength(10), 'r');
    ASSERT_EQ(FamilyOfStrength(30), 'o');
    ASSERT_EQ(FamilyOfStrength(80), 'g');
    // The fixture's passwords reach the three colours.
    std::set<char> families;
    for (const auto& login : Browse().Logins())
        if (login.Strength > 0)
            families.insert(FamilyOfStrength(login.Strength));
    // Without all three families among the fixture's passwords, a bar painted on the wrong row
    // could still show the expected colour.
    ASSERT_EQ(families.size(), 3u);

    TImageList images(16, 16);
    LoadItemImages(images);
    TQlListView view;
    view.SetSmallImages(&images);
    view.resize(800, 300);
    view.ShowCategory(&Logins());
    // A wide column makes even a weak password's bar reach the ten sampled pixels.
    view.setColumnWidth(2, 300);  // a long bar even for a weak password
    view.show();
    // The grab needs a real exposed window; the wait allows up to 60 seconds.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
    TQlItemModel& model = *view.ItemModel();

    // Three orders: title ascending, strength descending and modified ascending. The rows move
    // between the grabs, so each bar must move with its row.
    for (const SortCase& sort : {SortCase{"", 0, false}, SortCase{"", 2, true}, SortCase{"", 3, false}}) {
        view.ShowSortColumn(sort.column, sort.descending);
        const QImage image = view.viewport()->grab().toImage();
        for (int row = 0; row < model.rowCount(); ++row) {
            // The logins category holds TQlLogin items, which is what the dynamic_cast relies on.
            const int strength =
                model.ItemAt(row) ? dynamic_cast<TQlLogin*>(model.ItemAt(row))->GetPasswordStrength() : 0;
            // The rectangle of column 2 in the row of that index.
            const QRect cell = GetSubItemRect(&view, model.index(row, 0), 2);
            // Strengths below 4 are expected to show no coloured bar pixels.
            const char want = strength >= 4 ? FamilyOfStrength(strength) : 0;
            EXPECT_EQ(BarFamily(image, cell), want)
                << "sort " << sort.column << " row " << row << " strength " << strength;
        }
    }
    test::SaveScreenshot(&view, "item_list_logins");
}

// Every column with a stored width of 0 gets an equal share of the list's width.
TEST_F(ItemList, ColumnsWithoutStoredWidthsShareTheListWidth) {
    TQlListView view;
    view.resize(600, 300);
    TQlSystemCategory& wallet = Browse().Categories().GetWallet();  // Title, Type, Modified
    wallet.Reload();
    for (TQlColumn& column : wallet.Columns())
        column.Width = 0;
    view.ShowCategory(&wallet);
    const int scrollBar = view.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The list's width minus a vertical scroll bar and 4 pixels, split three ways; with a 16-pixel
    // scroll bar, (600 - 16 - 4) / 3 = 193.
    const int share = (600 - scrollBar - 4) / 3;
    EXPECT_EQ(view.ColumnWidths(), (std::vector<int>{share, share, share}));
    EXPECT_EQ(TQlListView::DefaultColumnWidth(600, 3, view.style()), share);

    // A stored width is kept as it is. The other columns still get a third, so the share does not
    // grow to fill the rest.
    wallet.Columns()[1].Width = 77;
    view.ShowCategory(&wallet);
    EXPECT_EQ(view.ColumnWidths(), (std::vector<int>{share, 77, share}));
    // 10 pixels is less than the scroll bar and margin, so the width would be negative; it is
    // clamped to 0.
    EXPECT_EQ(TQlListView::DefaultColumnWidth(10, 3, view.style()), 0);  // never a negative width
}

// A resize drag emits BeginTrack once, Track at least once and EndTrack once, and leaves the
// column wider by the distance dragged.
TEST_F(ItemList, DraggingAColumnEdgeTracksAndEndsOnce) {
    TQlListView view;
    view.resize(600, 300);
    view.ShowCategory(&Logins());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
    QSignalSpy begin(&view, &TQlListView::BeginTrack), track(&view, &TQlListView::Track),
        end(&view, &TQlListView::EndTrack);
    QWidget* header = view.header()->viewport();
    // The last pixel of section 0, where the header starts a resize.
    const int edge = view.header()->sectionViewportPosition(0) + view.header()->sectionSize(0) - 1;
    const int y = view.header()->height() / 2;
    // Sends the events straight to the header's viewport with the left button as the event's
    // button. The buttons argument is the state held during the event, so the release passes
    // NoButton.
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(x, y), header->mapToGlobal(QPointF(x, y)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(header, &event);
    };
    const int before = view.ColumnWidths()[0];
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    send(QEvent::MouseMove, edge + 20, Qt::LeftButton);
    send(QEvent::MouseMove, edge + 40, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, edge + 40, Qt::NoButton);
    // Two moves give at least one Track, because the view may merge or report them per move.
    EXPECT_EQ(begin.count(), 1);
    EXPECT_GE(track.count(), 1);
    EXPECT_EQ(end.count(), 1);
    EXPECT_EQ(view.ColumnWidths()[0], before + 40);

    // A plain click on a column is no resize.
    send(QEvent::MouseButtonPress, 30, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 30, Qt::NoButton);
    EXPECT_EQ(end.count(), 1);
    EXPECT_EQ(begin.count(), 1);
}

// What a column click does is the form's: the list reports it and keeps its order.
TEST_F(ItemList, HeaderClickIsReportedButNeitherSortsNorMovesTheArrow) {
    TQlListView view;
    view.resize(600, 300);
    view.ShowCategory(&Logins());
    view.ShowSortColumn(0, false);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
    const auto before = Titles(*view.ItemModel());
    QSignalSpy clicked(view.header(), &QHeaderView::sectionClicked);
    for (int section : {0, 3}) {
        const int x = view.header()->sectionViewportPosition(section) + 20;
        QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {},
                          QPoint(x, view.header()->height() / 2));
        ASSERT_EQ(clicked.count(), 1);
        // takeFirst empties the spy, so each pass of the loop sees only its own click.
        EXPECT_EQ(clicked.takeFirst().at(0).toInt(), section);
        EXPECT_EQ(view.header()->sortIndicatorSection(), 0);
        EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
        EXPECT_EQ(Titles(*view.ItemModel()), before);
    }
}

// Paint locks are counted: updates come back only when the count returns to zero, and an unlock at
// zero leaves the count at zero.
TEST_F(ItemList, PaintLocksNestAndExtraUnlocksAreHarmless) {
    TQlListView view;
    view.BeginPaintLock();
    view.BeginPaintLock();
    EXPECT_FALSE(view.updatesEnabled());
    view.EndPaintLock();
    EXPECT_FALSE(view.updatesEnabled());
    view.EndPaintLock();
    EXPECT_TRUE(view.updatesEnabled());
    // An extra unlock must not take the count below zero, or the next lock would not disable
    // updates.
    view.EndPaintLock();
    EXPECT_EQ(view.PaintLockCount(), 0);
    view.BeginPaintLock();
    EXPECT_FALSE(view.updatesEnabled());
    view.EndPaintLock();
    EXPECT_TRUE(view.updatesEnabled());
}

// RefillRow redraws one row from its item without sorting again.
TEST_F(ItemList, RefilledRowShowsTheEditedItem) {
    TQlItemModel model;
    model.SetCategory(&Logins());
    model.Sort(0, false);
    // Fixture login 3 is Delta, which is the last row after the ascending title sort.
    const int row = model.RowOfUuid(Browse().Logins()[3].Uuid);  // "Delta"
    ASSERT_EQ(model.data(model.index(row, 0)).toString(), "Delta");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.ItemAt(row)->SetTitle(u"Echo");
    model.RefillRow(row);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.data(model.index(row, 0)).toString(), "Echo");
    // The row keeps its place even though "Echo" would sort elsewhere.
    EXPECT_EQ(model.RowOfUuid(Browse().Logins()[3].Uuid), row);  // refilling does not re-sort
}

// The form refills after every load; a paint that comes first must still show
// the category's present items, never the freed ones.
TEST_F(ItemList, RowsOfACategoryLoadedAgainShowItsNewItems) {
    TQlSystemCategory& logins = Logins();
    TQlItemModel model;
    model.SetCategory(&logins);
    ASSERT_EQ(model.data(model.index(0, 0)).toString().toStdU16String(), logins.GetItem(0)->GetTitle());
    logins.GetItem(0)->SetTitle(u"Renamed");
    // Reload takes place after the rename, and the test expects the new title to appear, so the
    // rows must not come from an earlier load.
    logins.Reload();
    EXPECT_EQ(model.ItemAt(0), logins.GetItem(0));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Renamed");
    EXPECT_EQ(model.data(model.index(0, 3), TQlItemModel::SortValueRole).toDateTime(),
              logins.GetItem(0)->GetUpdatedAt());
}

// The order after a load follows the titles as they are now, never an
// earlier sort's.
TEST_F(ItemList, ASortAfterALoadFollowsTheNewTitles) {
    TQlSystemCategory& logins = Logins();
    TQlItemModel model;
    model.SetCategory(&logins);
    model.Sort(0, false);
    ASSERT_EQ(Titles(model), (std::vector<std::u16string>{u"alpha", u"Bravo", u"charlie", u"Delta"}));
    model.ItemAt(0)->SetTitle(u"zulu");
    // Delta becomes a second Bravo, so the new order has to place a tie as well as a moved title.
    model.ItemAt(3)->SetTitle(u"Bravo");
    logins.Reload();
    model.SetCategory(&logins);
    model.Sort(0, false);
    EXPECT_EQ(Titles(model), (std::vector<std::u16string>{u"Bravo", u"Bravo", u"charlie", u"zulu"}));
    model.Sort(0, true);
    EXPECT_EQ(Titles(model), (std::vector<std::u16string>{u"zulu", u"charlie", u"Bravo", u"Bravo"}));
}

// A list loaded again with the same titles in the same order takes the last
// sort's order; a title changed to another of the same length sorts afresh.
TEST_F(ItemList, ALoadWithTheSameTitlesKeepsTheOrderUntilOneChanges) {
    TQlSystemCategory& logins = Logins();
    TQlItemModel model;
    model.SetCategory(&logins);
    model.Sort(0, true);
    const std::vector<std::u16string> sorted{u"Delta", u"charlie", u"Bravo", u"alpha"};
    ASSERT_EQ(Titles(model), sorted);
    logins.Reload();
    model.SetCategory(&logins);
    model.Sort(0, true);
    EXPECT_EQ(Titles(model), sorted);
    // Row 3 is alpha in the descending order.
    model.ItemAt(3)->SetTitle(u"zulu!");
    logins.Reload();
    model.SetCategory(&logins);
    model.Sort(0, true);
    EXPECT_EQ(Titles(model), (std::vector<std::u16string>{u"zulu!", u"Delta", u"charlie", u"Bravo"}));
    model.Sort(0, false);
    EXPECT_EQ(Titles(model), (std::vector<std::u16string>{u"Bravo", u"charlie", u"Delta", u"zulu!"}));
}

// Equal titles show in one order whatever order the scan gave them: a fresh
// start follows the folder's listing, a later scan puts a new file last.
TEST_F(ItemList, EqualTitlesKeepOneOrderWhateverTheScansOrder) {
    TQlSystemCategory& logins = Logins();
    // Uuids of 32 repeated letters are distinct and easy to print by their first letter.
    const std::string a(32, 'A'), b(32, 'B'), c(32, 'C');
    // A single model is reused, so an order left from an earlier pass would show up as a failure.
    TQlItemModel model;  // one model: a sort it kept must not stand for another order
    for (const std::vector<std::string>& scanned :
         {std::vector{a, b, c}, std::vector{c, a, b}, std::vector{b, c, a}}) {
        // Each pass starts from a fresh load, and the three items are then added in that pass's
        // order.
        logins.Reload();
        for (const std::string& uuid : scanned) {
            TQlKeychainItem record;
            record.typeName = "webforms.WebForm";
            record.uuid = uuid;
            record.title = u"same";
            ASSERT_GE(logins.AddRecord(record), 0);
        }
        for (const bool descending : {false, true}) {
            // SetCategory with a column and a direction fills the model already sorted.
            model.SetCategory(&logins, 0, descending);
            std::vector<std::string> shown;
            for (int row = 0; row < model.rowCount(); ++row)
                if (model.ItemAt(row)->GetTitle() == u"same")
                    shown.push_back(model.ItemAt(row)->GetUuid());
            EXPECT_EQ(shown, (std::vector{a, b, c})) << "scanned " << scanned[0][0] << scanned[1][0]
                                                     << scanned[2][0] << ", descending " << descending;
        }
    }
}

// Clear also removes the columns and hides the sort arrow, and out-of-range lookups return null
// afterwards.
TEST_F(ItemList, ClearLeavesNoRowsNoColumnsAndNoArrow) {
    TQlListView view;
    view.ShowCategory(&Logins());
    view.ShowSortColumn(1, false);
    view.Clear();
    EXPECT_EQ(view.ItemModel()->rowCount(), 0);
    EXPECT_EQ(view.ItemModel()->columnCount(), 0);
    EXPECT_EQ(view.ItemModel()->ItemAt(0), nullptr);
    EXPECT_FALSE(view.header()->isSortIndicatorShown());
}

// A list shown sorted has its order, its arrow and its category's column
// heads at once, whatever columns the list had before; the model hears of the
// rows once, in that order, so the view lays them out once.
TEST_F(ItemList, AListShownSortedHasItsOrderArrowAndHeadsAtOnce) {
    TQlListView view;
    view.resize(400, 200);
    for (const bool hadColumns : {false, true}) {
        SCOPED_TRACE(hadColumns ? "after a list" : "after none");
        if (hadColumns)
            view.ShowCategory(&Logins(), 3, true);
        else
            view.Clear();
        QSignalSpy sorted(&view, &TQlListView::Sorted);
        // No layoutChanged is expected: the rows arrive already in sorted order, rather than being
        // moved after they are filled.
        QSignalSpy layouts(view.ItemModel(), &QAbstractItemModel::layoutChanged);
        view.ShowCategory(&Logins(), 0, false);
        EXPECT_EQ(Titles(*view.ItemModel()),
                  (std::vector<std::u16string>{u"alpha", u"Bravo", u"charlie", u"Delta"}));
        EXPECT_EQ(sorted.count(), 1);
        EXPECT_EQ(layouts.count(), 0);
        EXPECT_TRUE(view.header()->isSortIndicatorShown());
        EXPECT_EQ(view.header()->sortIndicatorSection(), 0);
        EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
        ASSERT_EQ(view.header()->count(), 4);
        EXPECT_EQ(view.model()->headerData(2, Qt::Horizontal).toString(), "Password");
        // The rows as a click on them finds them.
        EXPECT_EQ(view.ItemModel()->RowOfUuid(view.ItemModel()->ItemAt(2)->GetUuid()), 2);
    }
    // Unsorted: the category's order and no arrow.
    view.ShowCategory(&Logins());
    // Without a sort column the rows keep the category's order and the header shows no arrow.
    EXPECT_EQ(view.ItemModel()->ItemAt(0), Logins().GetItem(0));
    EXPECT_FALSE(view.header()->isSortIndicatorShown());
}

// A row's picture is its kind's image from the image list the view was given, fetched when the row
// is painted.
TEST_F(ItemList, RowsCarryTheirKindsPicture) {
    TImageList images(16, 16);
    LoadItemImages(images);
    TQlListView view;
    view.SetSmallImages(&images);
    view.ShowCategory(&Logins());
    // The view takes its icon size from the image list.
    EXPECT_EQ(view.iconSize(), QSize(16, 16));
    const QPixmap picture =
        view.ItemModel()->data(view.ItemModel()->index(0, 0), Qt::DecorationRole).value<QPixmap>();
    ASSERT_FALSE(picture.isNull());
    const QImage shown = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage kind = images.Image(KindImages()[0].ImageIndex).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), kind.size());
    // Only fully opaque pixels are compared, because blending may change the translucent ones.
    int opaque = 0;
    for (int y = 0; y < kind.height(); ++y)
        for (int x = 0; x < kind.width(); ++x)
            if (qAlpha(kind.pixel(x, y)) == 255) {
                ++opaque;
                EXPECT_EQ(shown.pixel(x, y), kind.pixel(x, y)) << x << "," << y;
            }
    // More than 100 opaque pixels, so the comparison covered a real picture and not a nearly empty
    // one.
    EXPECT_GT(opaque, 100);

    // The list cleared and filled again with other pictures: the rows show the new one.
    images.Clear();
    QImage plain(16, 16, QImage::Format_ARGB32);
    plain.fill(QColor(10, 200, 30));
    // Fills the list with a plain colour up to the kind's index, so the lookup finds the new
    // picture and no missing one.
    while (images.Count() <= KindImages()[0].ImageIndex)
        images.Add(plain);
    const QImage now = view.ItemModel()
                           ->data(view.ItemModel()->index(0, 0), Qt::DecorationRole)
                           .value<QPixmap>()
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(now.size(), plain.size());
    // The picture is looked up again on request, so the row shows the new image.
    EXPECT_EQ(now.pixel(8, 8), plain.pixel(8, 8));
}

// Moving with a key and changing the horizontal scroll bar both emit Scroll.
TEST_F(ItemList, KeysAndScrollingReportScrolls) {
    TQlListView view;
    view.resize(400, 120);
    view.ShowCategory(&Logins());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
    QSignalSpy scroll(&view, &TQlListView::Scroll);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_GE(scroll.count(), 1);
    scroll.clear();
    // A range is set first, so the value 50 is accepted and actually changes the scroll position.
    view.horizontalScrollBar()->setRange(0, 100);
    view.horizontalScrollBar()->setValue(50);
    EXPECT_GE(scroll.count(), 1);
}

}  // namespace
}  // namespace quillet
