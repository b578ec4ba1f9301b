#pragma once

#include <QObject>
#include <string>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QWidget;

namespace quillet {

class TImageList;
class TKeychain;
class TQlActionUpdater;
class TQlSettings;
class TQlCustomCategory;
class TQlGradientPanel;
class TQlItem;
class TQlListView;
class TQlThumbs;

// What the item list needs of the window around it: the shown category, the
// detail pane and the pictures.
class IQlItemBrowserHost {
public:
    virtual ~IQlItemBrowserHost() = default;
    virtual TQlCustomCategory* CurrentCategory() const = 0;
    virtual void ReloadCategory(TQlCustomCategory* category, const std::string& selectUuid) = 0;
    virtual TQlItem* ShownItem() const = 0;
    virtual void ShowItemDetail(TQlItem* item) = 0;
    // The pane shows nothing any more, before the list is filled again.
    virtual void ForgetShownItem() = 0;
    virtual TImageList* GetItemImages() = 0;
    virtual TQlThumbs* GetThumbs() = 0;
};

// The find bar and the item list under it: filling the list from a category,
// the selection, sorting by a column and finding as the user types.
class TQlItemBrowser : public QObject {
    Q_OBJECT
public:
    // listUpdating: the window's count of list updates under way; selection
    // changes while it is above 0 are the program's own.
    TQlItemBrowser(TQlSettings& settings, IQlItemBrowserHost& host, TKeychain& keychain, int& listUpdating,
                   QWidget* parent);
    ~TQlItemBrowser() override;
    void AddFindBarTo(QBoxLayout& layout);
    // Makes the list, the splitter's first pane.
    void AddListTo(QSplitter& splitter);
    // keyFilter sees the find box's and the list's keys first.
    void Connect(TQlActionUpdater& updater, QObject* keyFilter);

    void FillItemList(TQlCustomCategory* category, const std::string& selectUuid, bool focus);
    // The item the listed category just appended at this index gets its row
    // in the order shown, selected, scrolled to and shown in the pane.
    void ShowAddedItem(int itemIndex, bool focus);
    // The items leave the listed category and their rows the list, the others
    // staying as they are; then the row of selectUuid is selected, when there.
    void RemoveItems(const std::vector<TQlItem*>& items, const std::string& selectUuid, bool focus);
    void Clear();
    void ShowFind(bool visible);
    bool IsFindVisible() const;
    std::u16string GetFindText() const;
    bool SearchNotes() const;
    TQlItem* SelectedItem() const;
    std::vector<TQlItem*> SelectedItems() const;
    // The item to select once the item's row is gone; empty for none.
    std::string GetNeighbourUuid(TQlItem* item) const;
    // The row to select once the selected rows are gone; empty for none.
    std::string NeighbourOfSelection() const;
    // The category whose items the list holds.
    TQlCustomCategory* ListedCategory() const;
    bool IsItemList(const QObject* object) const;
    bool IsFindBox(const QObject* object) const;
    bool HasRows() const;
    void SelectAll();
    // Refills the selected row after an edit, and sorts again.
    void RefreshSelectedRow(TQlCustomCategory* category);
    int ListHeight() const;
    int ListTopIn(const QWidget* ancestor) const;

signals:
    // Enter or a double click on a row.
    void Activated();
    void FindVisibilityChanged(bool visible);

private:
    void edtFindChange();
    void tmrFindTimer();
    void lvItemsColumnClick(int column);
    void lvItemsSelectionChanged(bool selected);
    void tmrItemsTimer();
    void StoreColumnWidths();
    // Sorts by the chosen column, or by title before one was chosen.
    void SortList(const TQlCustomCategory& category);
    // Selects the row (none below 0), in view, and shows its item in the pane.
    void SelectListRow(int row, bool focus);

    TQlSettings& m_settings;
    IQlItemBrowserHost& m_host;
    TKeychain& m_keychain;
    int& m_listUpdating;
    TQlActionUpdater* m_updater = nullptr;
    TQlGradientPanel* pnlFind = nullptr;
    QCheckBox* chkSearchNotes = nullptr;
    QLineEdit* edtFind = nullptr;
    QPushButton* btnDone = nullptr;
    TQlListView* lvItems = nullptr;
    QTimer* tmrFind = nullptr;
    QTimer* tmrItems = nullptr;
};

}  // namespace quillet
