#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/exchange_folder.h"
#include "desktop/forms/folder_pane.h"
#include "desktop/forms/form_services.h"
#include "desktop/forms/item_browser.h"
#include "desktop/tray.h"
#include "platform/file_write.h"
#include "vault/app/auto_lock.h"
#include "vault/keychain/keychain_services.h"

class QAction;
class QScrollArea;
class QSplitter;
class QToolBar;

namespace quillet {

class IQlAutoType;
class IQlBeep;
class IQlDialogs;
class IQlUrlOpener;
class IQlAddonInstaller;
class IQlUpdateCheck;
class TDirectoryWatch;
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
class TQlClipboard;
class TQlClipboardWindowScope;
class TQlCustomCategory;
class TQlItem;
struct TQlLinkServices;
class TQlMainBackup;
class TQlMainMessages;
class TQlOpenEdits;
class TQlSettings;
class TQlSystemCategory;
class TQlThumbs;

// Asks for an existing vault folder until a valid one is chosen, starting in
// folder; the chosen folder, or empty on Cancel. Folders that are missing or no
// usable vault are explained, with the beep's error sound, and asked for again.
std::string AskForKeychainFolder(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep,
                                 const std::string& folder);

// The desktop program's main window: the tool bar, the categories and folders
// on the left, the find bar, item list and detail pane on the right, the menu
// and the tray icon. It owns the program's vault and switches the window
// between the locked state (the unlock frame covers it) and the unlocked one.
// What the main window is given (TFrmQlMain::TServices). Outside the class so
// its defaults are known where the constructor's default argument needs them.
struct TQlMainWindowServices {
    TQlSettings* Settings = nullptr;  // required: this run's settings
    std::unique_ptr<IQlTray> Tray;    // required: the window's icon in the notification area
    IQlAutoLockPtr AutoLock;          // required: the idle watch that locks the vault
    QString CommandLine;              // null: the program's own arguments
    // For the window's vault and the ones it opens for a moment (a restored backup).
    TKeychainServices Keychain;
    // Null: the desktop's, looking below this window; used by every form while the window lives.
    std::shared_ptr<IQlAutoType> AutoType;
    IQlUpdateCheck* UpdateCheck = nullptr;  // required: the update check of the window and the preferences
    IQlAddonInstaller* Addons = nullptr;    // required: the browser add-ons the preferences install
    TQlClipboard* Clipboard = nullptr;      // required: every Copy of the window and its forms
    IQlDialogs* Dialogs = nullptr;          // required: every message box and file dialog
    IQlBeep* Beep = nullptr;                // required: the sound of the window's refusals
    IQlUrlOpener* UrlOpener = nullptr;      // required: what opens addresses and folders
    TDirectoryWatch* Watch = nullptr;       // required: the watch of the vault's folder
    platform::FileWrite BackupWrite;        // how backups write their files; empty: ::write
};

class TFrmQlMain : public QMainWindow, private IQlFolderPaneHost, private IQlItemBrowserHost {
    Q_OBJECT
public:
    using TServices = TQlMainWindowServices;
    explicit TFrmQlMain(TServices services = {}, QWidget* parent = nullptr);
    ~TFrmQlMain() override;

private:
    // Components, by their names.
    QToolBar* TB = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* pnlLeft = nullptr;
    TQlCategoryList* lbCategories = nullptr;
    QWidget* pnlRight1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    QScrollArea* sbItem = nullptr;
    QWidget* PnlRight2 = nullptr;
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

public:
    TKeychain& Keychain() { return *m_keychain; }
    TQlSettings& Settings() { return m_settings; }
    // What the window's item frames and dialogs are handed.
    TQlFormServices FormServices() {
        return {m_settings, *m_clipboard, *m_dialogs, *m_beep, *m_urlOpener, *m_autoType};
    }
    TQlCategories& Categories() override { return *m_categories; }
    IQlTray& Tray() { return *m_tray; }
    TQlActionUpdater& ActionUpdater() { return *m_updater; }

    // Whole window.
    void ApplyLockState();
    // The picture's index in this window's tool bar images; -1 for none (or before they load).
    int GetToolbarImageIndex(const QString& name) const;
    QIcon GetTrayIcon(bool unlocked);
    void ApplyPreferenceChanges(int flags);
    bool PasswordsRevealed() const { return m_revealed; }

    // Categories, item list and detail pane.
    TQlCustomCategory* CurrentCategory() const override;
    void SelectCategory(TQlCustomCategory* category) override;
    void ReloadCategory(TQlCustomCategory* category, const std::string& selectUuid) override;
    TQlItem* SelectedItem() const override;
    std::vector<TQlItem*> SelectedItems() const override;
    TQlItem* ShownItem() const override { return m_shownItem; }
    TFrmEditBase* GetEditForm(TQlItem* item);
    void EditItem(TQlItem* item);
    std::vector<TFrmDetailBase*> CreatedDetailFrames() const;

private:
    // Used inside the window and by its slices through their host interfaces.
    void UpdateCaption();
    void SaveDefaultCategory();
    int GetAutoLockOptions();
    void AutoLockFired();
    // The automatic lock that waited for an edit dialog, once the edit is over.
    void LockIfWaiting();
    // Lives for one edit, its dialog and its save: a lock that waited happens as it ends.
    class TEditScope {
    public:
        explicit TEditScope(TFrmQlMain& form) : m_form(form) {}
        ~TEditScope() { m_form.LockIfWaiting(); }
        TEditScope(const TEditScope&) = delete;
        TEditScope& operator=(const TEditScope&) = delete;

    private:
        TFrmQlMain& m_form;
    };
    void ApplicationMinimize();
    void TrayIconClick();
    // Shows every detail frame's secrets while revealed; concealment otherwise
    // follows the ConcealPasswords setting as it is now.
    void SetPasswordsRevealed(bool revealed);
    void SelectDefaultCategory();
    void FillCategories();
    void ShowItemDetail(TQlItem* item) override;
    TFrmDetailBase* GetDetailFrame(TQlItem* item);
    void EditSelectedItem();
    bool OpensLocation(TQlItem* item);
    void OpenLocation(TQlItem* item);
    TQlThumbs* GetThumbs() override;
    TImageList* GetCategoryImages();
    TImageList* GetItemImages() override;

public:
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
    // Buttons the mouse left while a dialog was open look as they should.
    void ClearToolbarHover();
    void actAutoTypeExecute();
    void UseAutoType(std::shared_ptr<IQlAutoType> autoType);
    void InitAutoType();
    void ReleaseAutoType();
    void actConcealPasswordsExecute();
    void actFindExecute(bool fromButton);

    // Browsing.
    void lbCategoriesClick();
    void tvFoldersChange();
    void lvItemsActivate();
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
    // Lists the new item in the category shown, without loading the list again.
    bool AddToListedCategory(TQlCustomCategory& category, const std::string& uuid);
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
    QPointer<TFrmPasswordNew> m_passwordNew;  // kept for the run: its generator settings stay
    // ---- end of main window actions ----

    // Import (main_form_import.cpp)
    void ConnectImport();
    void actImportExecute();

    // The find bar and the item list (item_browser.h).
public:
    TQlItemBrowser& Items() { return *m_items; }

private:
    void ForgetShownItem() override;
    std::unique_ptr<TQlItemBrowser> m_items;

    // Folder tree (folder_pane.h).
public:
    TQlFolderPane& Folders() { return *m_folders; }

private:
    std::string GetNeighbourUuid(TQlItem* item) const override;
    TQlCustomCategory* ListedCategory() const override;
    void FillItemList(TQlCustomCategory* category, const std::string& selectUuid, bool focus) override;
    bool IsItemList(const QObject* source) const override;
    void ConnectFolders();
    std::unique_ptr<TQlFolderPane> m_folders;

    // Window messages, the update check and the folder watch's word (main_messages.h).
public:
    TQlMainMessages& Messages() { return *m_messages; }
    // The list height that keeps the detail pane reachable once a maximised
    // window is restored to a small one; -1 when nothing needs to change.
    static int RestoredListHeight(int toolbarHeight, int detailTop, int normalHeight, int listTop,
                                  int categoriesBottom);

private:
    void InitWindowMessages();
    void WindowStateChanging(QEvent* event);
    std::unique_ptr<TQlMainMessages> m_messages;

    // Backup and restore (main_backup.h).
public:
    TQlMainBackup& Backup() { return *m_backup; }

private:
    void InitBackup();
    platform::FileWrite m_backupWrite;
    std::unique_ptr<TQlMainBackup> m_backup;

    // What the window's links and Help commands open addresses with.
    TQlLinkServices LinkServices();

    TQlSettings& m_settings;
    TKeychainServices m_keychainServices;
    IQlUpdateCheck* m_updateCheck = nullptr;
    IQlAddonInstaller* m_addons = nullptr;
    // Shared: this file does not see the auto-type's names, which clash with the vault's.
    std::shared_ptr<IQlAutoType> m_autoType;
    std::unique_ptr<TKeychain> m_keychain;
    std::unique_ptr<TQlCategories> m_categories;
    std::unique_ptr<IQlTray> m_tray;
    IQlAutoLockPtr m_autoLock;
    QString m_commandLine;
    TDirectoryWatch* m_watch = nullptr;
    TQlClipboard* m_clipboard = nullptr;
    IQlDialogs* m_dialogs = nullptr;
    IQlBeep* m_beep = nullptr;
    IQlUrlOpener* m_urlOpener = nullptr;
    // Where Import and Export start: the last file's folder, else the documents.
    TQlExchangeFolder m_exchangeFolder;
    // An automatic lock waits while an edit dialog holds a change of the person's.
    std::unique_ptr<TQlOpenEdits> m_openEdits;
    bool m_lockWaiting = false;
    // This window is the one a copy minimises, while it lives.
    std::unique_ptr<TQlClipboardWindowScope> m_clipboardWindow;
    TQlActionUpdater* m_updater = nullptr;
    TQlThumbs* m_thumbs = nullptr;
    std::unique_ptr<TImageList> m_il;
    std::vector<int> m_toolbarImages;  // each tool bar picture's index in m_il, by name order
    std::unique_ptr<TImageList> m_categoryImages;
    std::shared_ptr<TImageList> m_itemImages;
    QIcon m_lockedIcon, m_unlockedIcon;
    TItemForms* m_forms = nullptr;
    std::vector<QPointer<QWidget>> m_shownWindows;  // top-level windows in the order they showed
    TQlItem* m_shownItem = nullptr;
    int m_listHeight = 180;  // the list's height beside the detail pane, kept while the pane is hidden
    int m_listUpdating = 0;
    bool m_revealed = false;
    bool m_constructed = false;
};

}  // namespace quillet
