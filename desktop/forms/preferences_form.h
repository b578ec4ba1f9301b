#pragma once
// The preferences dialog: the numbered settings, the browser add-ons, the
// Auto-Save ignore list, the vault location, the master password, the update
// check and the remembered answers.

#include <QDialog>
#include <memory>

#include "desktop/forms/form_services.h"

namespace quillet {

class IQlAddonInstaller;
class IQlUpdateCheck;
class TKeychain;

// Change flags returned by SavePreferences; the main window applies them.
enum : int {
    kPrefChangedPath = 1,
    kPrefChangedTray = 2,
    kPrefChangedAutoLock = 4,
    kPrefChangedClipboard = 8,
    kPrefChangedBackup = 0x10,
    kPrefChangedAddons = 0x20,
    kPrefChangedHotKey = 0x40,
    kPrefChangedAutoSave = 0x80,
    kPrefChangedUpdates = 0x100,
};

class TFrmPreferences : public QDialog {
    Q_OBJECT
public:
    // services: the settings it shows and writes, the dialogs and sound;
    // updateCheck: the Check Now button's; addons: the browsers' add-ons.
    TFrmPreferences(TQlFormServices services, TKeychain& keychain, IQlUpdateCheck& updateCheck,
                    IQlAddonInstaller& addons, QWidget* owner = nullptr);
    ~TFrmPreferences() override;

    void LoadPreferences();
    int SavePreferences();  // writes what changed, returns the change flags
    // Without a notification area the tray option could only lose the window:
    // it is then off limits and says why.
    void SetTrayAvailable(bool available);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace quillet
