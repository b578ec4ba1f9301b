#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/tray.h"
#include "vault/auto_lock.h"
#include "vault/keychain_services.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillet {

namespace platform {
class MessageWindow;
struct WindowMessage;
}  // namespace platform
class IQlAutoType;
class IQlUpdateCheck;
class TDirectoryWatch;
class TFrmProgressDlg;
class TFrmDetailBase;
class TFrmEditBase;
class TFrmLogin;
class TFrmPasswordNew;
class TImageList;
class TItemForms;
class TKeychain;
class TQlActionUpdater;
class TQlCategories;
class TQlCategoryList;
class TQlCustomCategory;
class TQlItem;
class TQlListView;
class TQlSystemCategory;
class TQlThumbs;
class TQlUserFolder;
class TScopedAutoType;

// A panel that paints the main window's gradient: style 0 as a plain panel,
// 2 from light at the top to dark at the bottom, any other value left to right.
class TQlGradientPanel : public QWidget {
public:
    explicit TQlGradientPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    std::uint8_t GradientStyle = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Asks for an existing vault folder until a valid one is chosen, starting in
// folder; the chosen folder, or empty on Cancel. Folders that are missing or no
// usable vault are explained and asked for again.
std::string AskForKeychainFolder(QWidget* owner, const std::string& folder);

// The desktop program's main window: the tool bar, the categories and folders
// on the left, the find bar, item list and detail pane on the right, the menu
// and the tray icon. It owns the program's vault and switches the window
// between the locked state (the unlock frame covers it) and the unlocked one.
// What the main window is given (TFrmQlMain::TServices). Outside the class so
// its defaults are known where the constructor's default argument needs them.
struct TQlMainWindowServices {
    std::unique_ptr<IQlTray> Tray;  // null: the notification area of the desktop
    IQlAutoLockPtr AutoLock;        // null: the process's
    QString CommandLine;            // null: the program's own arguments
    // For the window's vault and the ones it opens for a moment (a restored backup).
    TKeychainServices Keychain;
    // Null: the desktop's, looking below this window; used by every form while the window lives.
    std::shared_ptr<IQlAutoType> AutoType;
    IQlUpdateCheck* UpdateCheck = nullptr;  // null: the installed one
};

class TFrmQlMain : public QMainWindow {
    Q_OBJECT
public:
    using TServices = TQlMainWindowServices;
    explicit TFrmQlMain(TServices services = {}, QWidget* parent = nullptr);
    ~TFrmQlMain() override;

    // Components, by their names.
    QToolBar* TB = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* pnlLeft = nullptr;
    TQlCategoryList* lbCategories = nullptr;
    QTreeWidget* tvFolders = nullptr;
    QWidget* pnlFolders = nullptr;
    QToolButton* btnAdd = nullptr;
    QToolButton* btnDel = nullptr;
    QWidget* pnlRight1 = nullptr;
    TQlGradientPanel* pnlFind = nullptr;
    QCheckBox* chkSearchNotes = nullptr;
    QLineEdit* edtFind = nullptr;
    QPushButton* btnDone = nullptr;
    QSplitter* Splitter2 = nullptr;
    TQlListView* lvItems = nullptr;
    QScrollArea* sbItem = nullptr;
    QWidget* PnlRight2 = nullptr;
    QTimer* tmrFind = nullptr;
    QTimer* tmrItems = nullptr;
    QMenu* pmFolders = nullptr;
    TFrmLogin* LoginFrame = nullptr;

    QAction *actNewKeychain, *actOpenKeychain, *actRepairKeychain, *actLock, *actExit, *actPreferences;
    QAction *actNewLogin, *actNewWalletItem, *actNewAccountItem, *actNewSoftwareItem, *actNewNote,
        *actNewIdentity, *actNewPassword, *actNewFolder;
    QAction *actShowItemCounts, *actConcealPasswords, *actGeneratedPasswords;
    QAction *actEmptyTrash, *actRestoreFromTrash;
    QAction *actVisitHomePage, *actVisitOnlineSupport, *acCheckForNewVersion, *actAbout;
    QAction *actBackupKeychain, *actRestoreBackup;
    QAction *actCut, *actCopy, *actPaste, *actDelete, *actSelectAll, *actFind, *actHideFind;
    QAction *actImport, *actAutoType, *actExportAll, *actExportSelection;
    QAction *mnuUserGuide, *mnuEmailToTamber, *mnuExportToFile;
    QAction *mnuAdd, *mnuDel, *mnuRename, *mnuEmptyTrash2;

    TKeychain& Keychain() { return *m_keychain; }
    TQlCategories& Categories() { return *m_categories; }
    IQlTray& Tray() { return *m_tray; }
    TQlActionUpdater& ActionUpdater() { return *m_updater; }

    // Whole window.
    void ApplyLockState();
    void UpdateCaption();
    void SaveDefaultCategory();
    static int GetToolbarImageIndex(const QString& name);
    QIcon GetTrayIcon(bool unlocked);
    static int GetAutoLockOptions();
    void ApplyPreferenceChanges(int flags);
    void AutoLockFired();
    void ApplicationMinimize();
    void TrayIconClick();
    // Shows every detail frame's secrets while revealed; concealment otherwise
    // follows the ConcealPasswords setting as it is now.
    void SetPasswordsRevealed(bool revealed);
    bool PasswordsRevealed() const { return m_revealed; }

    // Categories, item list and detail pane.
    TQlCustomCategory* CurrentCategory() const;
    void SelectCategory(TQlCustomCategory* category);
    void SelectDefaultCategory();
    void FillCategories();
    void FillFolders(TQlCustomCategory* select);
    void ReloadCategory(TQlCustomCategory* category, const std::string& selectUuid);
    void FillItemList(TQlCustomCategory* category, const std::string& selectUuid, bool focus);
    void ShowFind(bool visible);
    bool IsFindVisible() const;
    std::u16string GetFindText() const;
    TQlItem* SelectedItem() const;
    std::vector<TQlItem*> SelectedItems() const;
    TQlItem* ShownItem() const { return m_shownItem; }
    void ShowItemDetail(TQlItem* item);
    TFrmDetailBase* GetDetailFrame(TQlItem* item);
    TFrmEditBase* GetEditForm(TQlItem* item);
    void EditItem(TQlItem* item);
    void EditSelectedItem();
    static bool OpensLocation(TQlItem* item);
    static void OpenLocation(TQlItem* item);
    TQlThumbs* GetThumbs();
    TImageList* GetCategoryImages();
    TImageList* GetItemImages();
    std::vector<TFrmDetailBase*> CreatedDetailFrames() const;
    std::string GetSelectedFolderUuid() const;

    // Messages the window posts itself.
    Q_INVOKABLE void CheckForUpdateMessage();
    Q_INVOKABLE void AutoBackupMessage();
    // Refreshes the folder or the item with this uuid, resolved when handled
    // (the folder objects may have been rebuilt since it was posted).
    Q_INVOKABLE void RefreshCategoryMessage(const QString& uuid, bool focus);

signals:
    void UpdateCheckDue();
    void BackupDue();
    // Another process changed the open vault's files.
    void FolderChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateComponents();
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void LoadToolbarImages();
    void PostDeferredStartupWork();
    void KeychainPathChanged();
    void SplitterMoved(QSplitter* splitter);
    void OpenKeychainAt(const std::string& path);

    void actNewKeychainExecute();
    void actOpenKeychainExecute();
    void actLockExecute();
    void actPreferencesExecute();
    void actAutoTypeExecute();
    void InitAutoType(std::shared_ptr<IQlAutoType> autoType);
    void ReleaseAutoType();
    void actConcealPasswordsExecute();
    void actFindExecute(bool fromButton);

    // Browsing.
    void lbCategoriesClick();
    void tvFoldersChange();
    void edtFindChange();
    void tmrFindTimer();
    void lvItemsColumnClick(int column);
    void lvItemsSelectionChanged(bool selected);
    void tmrItemsTimer();
    void lvItemsActivate();
    void StoreColumnWidths();
    void ClearLists();
    void ConnectBrowsing();
    void SelectRow(int row);
    bool HandleDrag(QDropEvent* event, bool drop);

    // ---- Main window actions (main_form_actions.cpp) ----
public:
    // The focused control edits text, or the folder tree edits a name in place.
    bool CanEditText() const;
    bool CanDelete() const;
    bool CanSelectAll() const;
    // The addresses the help commands open.
    static const QString kUserGuideUrl;
    static const QString kHomePageUrl;
    static const QString kSupportUrl;

private:
    void ConnectActions();
    void NewItem(QAction* action);
    void ShowNewItem(TQlSystemCategory& category, const std::string& uuid);
    void actNewFolderExecute();
    void actCutExecute();
    void actCopyExecute();
    void actPasteExecute();
    void actDeleteExecute();
    void actSelectAllExecute();
    void actShowItemCountsExecute();
    void actGeneratedPasswordsExecute();
    void mnuDiagnosticsClick(bool toFile);
    QWidget* FocusedEditControl() const;
    QWidget* TreeEditor() const;
    std::string NeighbourUuid() const;
    QPointer<TFrmPasswordNew> m_passwordNew;  // kept for the run: its generator settings stay
    // ---- end of main window actions ----

    // Import (main_form_import.cpp)
    void ConnectImport();
    void actImportExecute();

    // Folder tree (main_form_folders.cpp): folders, the Trash, drag and drop.
public:
    void UpdateFolderButtons();
    // True when the category was a user folder, whether or not the user went on.
    bool DeleteFolder(TQlCustomCategory* category);
    void TrashSelectedItem();
    // The item to select once the item's row is gone; empty for none.
    std::string GetNeighbourUuid(TQlItem* item) const;
    // Drags, by the control they come from (lvItems or tvFolders); the drop
    // handlers do nothing where the drag-over handlers refuse.
    bool tvFoldersDragOver(QObject* source, QTreeWidgetItem* target);
    void tvFoldersDragDrop(QObject* source, QTreeWidgetItem* target);
    bool lbCategoriesDragOver(QObject* source, int row);
    void lbCategoriesDragDrop(QObject* source, int row);
    void RenameSelectedFolder();
    void actEmptyTrashExecute();
    bool CanRestoreFromTrash() const;
    void actRestoreFromTrashExecute();

private:
    void ConnectFolders();
    void tvFoldersEdited(QTreeWidgetItem* node);
    void SortFolderNodes();
    void pmFoldersPopup();
    // Sends every item of the folder's subtree to the Trash or to Unassigned.
    void ReleaseFolderItems(TQlUserFolder& folder, bool toTrash);
    // Takes an item out of the Trash, into Unassigned when its folder is gone.
    void RestoreItem(TQlItem& item);
    bool FolderExists(const std::string& uuid) const;
    void RecountCategories();
    // ---- end of folder tree ----

    // Window messages (main_form_messages.cpp)
public:
    // The handlers of the messages other processes send: a second start, and
    // an add-on around a save (atom: a global atom naming the saved item, or 0).
    void BringToFrontMessage();
    void SuspendWatchMessage();
    void ItemSavedMessage(std::uint16_t atom);
    // The folder watch saw another process change the vault's files.
    void FolderChangedHandler();
    // How long a watch that another process switched off stays off without
    // word that its save is done (default 30 s).
    void SetWatchSuspendTimeout(int milliseconds);
    // Ends the program once an update's installer runs (tests replace it).
    std::function<void()> EndApplication;
    // An open dialog may be writing the vault: refreshes wait while one shows.
    bool OtherFormVisible() const;
    // The update download's progress: "Downloading update... (n%)".
    void ShowDownloadProgress(qint64 position, qint64 total);
    void CloseDownloadProgress();
    TFrmProgressDlg* DownloadProgress() const { return m_downloadProgress.get(); }
    static QString DownloadProgressText(qint64 position, qint64 total);
    // The list height that keeps the detail pane reachable once a maximised
    // window is restored to a small one; -1 when nothing needs to change.
    static int RestoredListHeight(int toolbarHeight, int detailTop, int normalHeight, int listTop,
                                  int categoriesBottom);

private:
    void InitWindowMessages();
    std::int64_t HandleWindowMessage(const platform::WindowMessage& message);
    void acCheckForNewVersionExecute();
    void WindowStateChanging(QEvent* event);
    std::shared_ptr<platform::MessageWindow> m_messageWindow;
    std::shared_ptr<TFrmProgressDlg> m_downloadProgress;
    QTimer* m_watchResume = nullptr;
    // ---- end of window messages ----

    // ---- Backup and restore (main_form_backup.cpp) ----
public:
    // The Restore command: restores a chosen backup into a new vault folder
    // and opens that when the user agrees.
    void RestoreBackup();

private:
    void ConnectBackup();
    void actBackupKeychainExecute();
    // A manual backup ended: the new file, or why there is none (both empty when stopped).
    void BackupDone(const std::string& file, const std::string& error);
    // ---- end of backup and restore ----

    TKeychainServices m_keychainServices;
    IQlUpdateCheck* m_updateCheck = nullptr;  // null: the installed one
    // Shared: this file does not see the auto-type's names, which clash with the vault's.
    std::shared_ptr<IQlAutoType> m_autoType;
    std::shared_ptr<TScopedAutoType> m_autoTypeInUse;
    std::unique_ptr<TKeychain> m_keychain;
    std::unique_ptr<TQlCategories> m_categories;
    std::unique_ptr<IQlTray> m_tray;
    IQlAutoLockPtr m_autoLock;
    QString m_commandLine;
    TDirectoryWatch* m_watch = nullptr;
    TQlActionUpdater* m_updater = nullptr;
    TQlThumbs* m_thumbs = nullptr;
    std::unique_ptr<TImageList> m_il;
    std::unique_ptr<TImageList> m_categoryImages;
    std::shared_ptr<TImageList> m_itemImages;
    QIcon m_lockedIcon, m_unlockedIcon;
    std::unique_ptr<TImageList> m_folderImages;
    TItemForms* m_forms = nullptr;
    std::vector<QPointer<QWidget>> m_shownWindows;  // top-level windows in the order they showed
    TQlItem* m_shownItem = nullptr;
    int m_listHeight = 180;  // the list's height beside the detail pane, kept while the pane is hidden
    int m_listUpdating = 0;
    int m_folderSelecting = 0;
    bool m_revealed = false;
    bool m_constructed = false;
};

// Backup and restore: the automatic backup that the window's BackupDue() asks
// for. Nothing happens when the vault fails the backup check or an automatic
// backup of it runs already.
void RunScheduledBackup(TFrmQlMain& form);

}  // namespace quillet
