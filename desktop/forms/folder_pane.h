#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "desktop/forms/form_services.h"

class QAction;
class QBoxLayout;
class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quillet {

class TImageList;
class TItemForms;
class TKeychain;
class TQlActionUpdater;
class TQlCategories;
class TQlCategoryList;
class TQlCustomCategory;
class TQlItem;
class TQlUserFolder;

// What the folder pane needs of the window around it: the shown category and
// the item list.
class IQlFolderPaneHost {
public:
    virtual ~IQlFolderPaneHost() = default;
    virtual TQlCategories& Categories() = 0;
    virtual TQlCustomCategory* CurrentCategory() const = 0;
    virtual void SelectCategory(TQlCustomCategory* category) = 0;
    virtual void ReloadCategory(TQlCustomCategory* category, const std::string& selectUuid) = 0;
    virtual void FillItemList(TQlCustomCategory* category, const std::string& selectUuid, bool focus) = 0;
    virtual TQlItem* SelectedItem() const = 0;
    virtual std::vector<TQlItem*> SelectedItems() const = 0;
    // The item to select once the item's row is gone; empty for none.
    virtual std::string GetNeighbourUuid(TQlItem* item) const = 0;
    // The category whose items the list holds, and whether a drag comes from the list.
    virtual TQlCustomCategory* ListedCategory() const = 0;
    virtual bool IsItemList(const QObject* source) const = 0;
};

// The folder tree under the categories, with its Add/Delete strip and menu:
// the folders, the Trash, renaming and deleting folders, and moving items
// between folders, into the Trash and out of it by drag and drop.
class TQlFolderPane : public QObject {
    Q_OBJECT
public:
    // categories: the list above, which takes the items dropped on a category.
    TQlFolderPane(TQlFormServices services, IQlFolderPaneHost& host, TKeychain& keychain,
                  TQlCategoryList& categories, QWidget* parent);
    ~TQlFolderPane() override;
    // The tree and the strip below it, into the left pane's layout.
    void AddTo(QBoxLayout& layout);

    // The commands of the strip and the menu, and the detail pane's delete.
    struct TCommands {
        QAction* Add;
        QAction* Delete;
        QAction* Rename;
        QAction* EmptyTrashMenu;
        QAction* EmptyTrash;
        QAction* RestoreFromTrash;
    };
    void Connect(const TCommands& commands, TQlActionUpdater& updater, TItemForms& forms);

    // The tree.
    void FillFolders(TQlCustomCategory* select);
    void Clear();
    bool IsEmpty() const;
    // The selected node's category; null for none.
    TQlCustomCategory* SelectedCategory() const;
    std::string GetSelectedFolderUuid() const;
    // Selects the category's node (by uuid for a user folder); none when it has none.
    void SelectNode(TQlCustomCategory* category);
    void ClearSelection();
    // A user folder by its uuid, or a system folder by its caption; null for none.
    TQlCustomCategory* FindFolder(const QString& uuidOrCaption) const;
    // The first folder with this caption; null for none.
    TQlCustomCategory* FindByCaption(const QString& caption) const;
    // The tree selects by itself now (filling, or following the categories).
    bool Selecting() const { return m_selecting > 0; }
    bool IsTree(const QObject* object) const;
    void FocusIfVisible();
    // The open in-place editor of a folder's name; null for none.
    QWidget* Editor() const;
    // Lets the user name the new folder with this uuid in place, once it is filled in.
    void NameNewFolder(const std::string& uuid);
    void SetAddEnabled(bool enabled);

    // Folder commands.
    void UpdateFolderButtons();
    // True when the category was a user folder, whether or not the user went on.
    bool DeleteFolder(TQlCustomCategory* category);
    void TrashSelectedItem();
    void RecountCategories();

signals:
    // The user selected a folder.
    void FolderSelected();
    void AddClicked();

private:
    // Drags, by the control they come from (the item list or the tree); the
    // drop handlers do nothing where the drag-over handlers refuse.
    bool tvFoldersDragOver(QObject* source, QTreeWidgetItem* target);
    void tvFoldersDragDrop(QObject* source, QTreeWidgetItem* target);
    bool lbCategoriesDragOver(QObject* source, int row);
    void lbCategoriesDragDrop(QObject* source, int row);
    void RenameSelectedFolder();
    void actEmptyTrashExecute();
    bool CanRestoreFromTrash() const;
    void actRestoreFromTrashExecute();
    void tvFoldersEdited(QTreeWidgetItem* node);
    void SortFolderNodes();
    void pmFoldersPopup();
    // Sends every item of the folder's subtree to the Trash or to Unassigned.
    void ReleaseFolderItems(TQlUserFolder& folder, bool toTrash);
    // Takes an item out of the Trash, into Unassigned when its folder is gone.
    void RestoreItem(TQlItem& item);
    bool FolderExists(const std::string& uuid) const;
    TQlCategories& Categories() const { return m_host.Categories(); }

    TQlFormServices m_services;
    IQlFolderPaneHost& m_host;
    TKeychain& m_keychain;
    TQlCategoryList& m_categoryList;
    TQlActionUpdater* m_updater = nullptr;
    TCommands m_commands{};
    QTreeWidget* tvFolders = nullptr;
    QWidget* pnlFolders = nullptr;
    QToolButton* btnAdd = nullptr;
    QToolButton* btnDel = nullptr;
    QMenu* pmFolders = nullptr;
    std::unique_ptr<TImageList> m_folderImages;
    int m_selecting = 0;
};

}  // namespace quillet
