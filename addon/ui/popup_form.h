#pragma once

#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addon/ui/closing_dialog.h"
#include "addon/ui/open_windows.h"
#include "addon/ui/window_place.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace quillet {
class TFrmRandomPassword;
class TImageList;
class TKeychain;
class TQlCategories;
class TQlItem;
class TQlLogin;
class TQlThumbs;
class TQlUserFolders;
}  // namespace quillet

namespace quillet::addon {

class TQlDOM;
class TQlPageBinding;
struct TQlSecretSource;
enum class TQlFillStop : std::uint8_t;
class TCreditCardClues;
class TccField;

// A push button that draws its glyph at its right edge, its text at the left.
class TQlGlyphButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    void SetGlyph(const QPixmap& glyph);  // a null picture: no glyph, text centred
    bool HasGlyph() const { return !m_glyph.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_glyph;
};

// The add-on's window over the browser: fill a saved login of this site, go to
// a saved login and fill it, save the login on the page, fill a credit card,
// generate a password, and search the saved logins. The lists come from the
// item files without decrypting them, so they show while the vault is locked;
// everything that writes a secret into the page first makes sure the page is
// on the site the secret belongs to.
//
// Its code waits on dialogs (the unlock prompt, the http question, error
// boxes); a lock may close the popup meanwhile. Every step that follows such
// a wait first looks that the popup is still open.
class TFrmMain : public TQlClosingDialog {
    Q_OBJECT
public:
    enum TPage { pgLogins = 0, pgCreditCards = 1, pgGenerator = 2, pgSearch = 3 };

    // Frees itself when closed, never under code that waits on a dialog.
    // windows: the connection's, which know it from now on.
    TFrmMain(TQlDOM& controller, TQlOpenWindows& windows, bool fill);
    ~TFrmMain() override;

    TQlDOM& Controller() const { return m_controller; }

    // Centres the popup over the browser window and refreshes the current page.
    void PositionPopup();
    // The entry of pmLoginsByDomain the hot key fills at once; null for none.
    QAction* SingleLoginForPage();
    // The Lock button (and the login button's title) follow the vault's lock state.
    void RefreshLockButton();
    // True for the first half-second after the popup showed.
    bool ShownRecently() const;

    // Fills the login into the page (after unlocking), reports a failure and
    // closes the popup. Nothing is filled into a page of another site.
    void FillLoginItem(const std::string& uuid);
    // Loads the login's address in the tab and fills it once the page is loaded.
    void GoAndFill(const std::string& uuid);
    void FillCreditCard();
    // Stores the generated password as a new item first and fills it into the
    // page only once it is stored.
    bool FillGeneratedPassword();
    void Search();

    // Toolbar
    QWidget* TB = nullptr;  // the toolbar
    QToolButton* btnLock = nullptr;
    QToolButton* btnLogins = nullptr;
    QToolButton* btnCreditCards = nullptr;
    QToolButton* btnGenerator = nullptr;
    QToolButton* btnSearch = nullptr;
    QStackedWidget* NB = nullptr;
    // Logins
    TQlGlyphButton* btnFillLogin = nullptr;
    TQlGlyphButton* btnGoFill = nullptr;
    QPushButton* btnLastGeneratedPassword = nullptr;
    QPushButton* btnSaveLogin = nullptr;
    QCheckBox* chkAutoSave = nullptr;
    QCheckBox* chkAutoSubmit = nullptr;
    // Credit Cards
    QListWidget* lbCreditCards = nullptr;
    // Generator
    TFrmRandomPassword* FrmRandomPassword = nullptr;
    // Search
    QLineEdit* edtSearch = nullptr;
    QListWidget* lbSearch = nullptr;

    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* Busy = nullptr;
    QTimer* Showing = nullptr;
    QTimer* tmrSearch = nullptr;
    QMenu* pmLoginsByDomain = nullptr;
    QMenu* pmLogins = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void WindowClosed() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildToolbar();
    void BuildLoginsPage(QWidget* page);
    void BuildOtherPages();
    void WatchKeys(QWidget* widget);
    bool HandleKey(QKeyEvent* event);

    TKeychain& Keychain();
    TQlCategories& Categories();
    TQlThumbs& Thumbs();
    QIcon ThumbIcon(int index);
    int ThumbIndex(const std::string& uuid);
    // Unlocks when locked; false when the vault stays locked.
    bool EnsureUnlocked();
    // HideLogins on and the vault locked: the titles of logins wait for an unlock.
    bool LoginsHidden();
    // The registrable domain of the page now.
    std::u16string PageDomain();
    // Tells the person why a fill stopped: a refusal for their safety as
    // information, a problem as an error, nothing after their own No.
    void ReportFillStop(TQlFillStop stop);
    // Whether the bound document may take the secret (CheckPageWrite); false
    // after telling the person why not.
    bool MayWriteInto(const TQlPageBinding& binding, const TQlSecretSource& source);

    void btnLockClick();
    void btnPageClick(int page);
    void NBPageChanged();
    void FocusPage();
    void RefreshLoginsPage();
    void UpdateFillLoginButton();
    void RefreshCreditCards();
    void UpdateOKButton();
    void SizeToPage();
    void btnFillLoginClick();
    void btnGoFillClick();
    void pmLoginsPopup();
    void AddFolderEntries(QMenu* menu, TQlUserFolders& level);
    QMenu* AddFolderEntry(QMenu* menu, const QString& caption, const std::string& folderUuid, int image);
    void PopulateFolderMenu(QMenu* entry);
    void BusyTimer();
    void btnLastGeneratedPasswordClick();
    void btnOKClick();
    void FillClue(const TQlElements& fields, TccField& clue, TQlItem& card, bool selectByIndex);
    void edtSearchKeyDown(QKeyEvent* event);

    TQlDOM& m_controller;
    TQlOpenWindows& m_windows;  // the connection's, among which its error boxes count
    std::unique_ptr<TQlCategories> m_categories;
    std::shared_ptr<TImageList> m_thumbImages;    // IL_THUMBS
    std::unique_ptr<TImageList> m_toolbarImages;  // IL_TB
    TQlThumbs* m_thumbs = nullptr;                // owned by the form as a QObject
    QButtonGroup* m_pageButtons = nullptr;
    bool m_loginsBuilt = false;
    bool m_creditCardsBuilt = false;
    bool m_pageHandlerOn = false;
    bool m_sandboxed = false;  // the page is sandboxed: no login is listed for it
    std::optional<int> m_tab;  // the browser tab the popup serves
    std::string m_busyLogin;   // the login to fill once the page stops loading
    std::vector<std::unique_ptr<TQlLogin>> m_searchLogins;  // one per row of lbSearch
};

// The open popup among the connection's windows; null for none.
TFrmMain* FindPopup(const TQlOpenWindows& windows);
// Closes the connection's popups, except one shown less than half a second ago
// or one whose page is being loaded.
void ClosePopups(const TQlOpenWindows& windows);
// What the controller's ShowPopup runs once the start-up checks passed.
void ShowPopupWindow(TQlDOM& controller, TQlOpenWindows& windows, bool fill);

}  // namespace quillet::addon
