#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "vault/keychain/keychain_services.h"

namespace quillet {

class IQlBeep;
class IQlDialogs;
class TQlSettings;

namespace platform {
class NamedMutex;
}

// The start-up of the desktop program up to its main window: whether this
// process may run at all, and which vault folder it opens.

inline constexpr char kInstanceMutexName[] = "QuilletMutex";

// "Oops! An error has occurred..." with the application title.
QString MissingComponentText(const QString& title);

// What the Dropbox rule looks at.
struct TDropboxState {
    bool Installed = false;
    bool VaultValid = false;  // the pointer names a usable, writable vault inside the folder
    std::string Folder;       // the Dropbox folder
    std::string VaultPath;    // the vault the pointer names
};
TDropboxState CurrentDropboxState();

// Whether the path lies in the folder (or is it), however spelt; false when
// either is empty.
bool IsPathInFolder(const std::string& path, const std::string& folder);

// Moves the Location setting to the vault in the user's Dropbox: silently when
// the configured folder is missing, after asking when it is elsewhere. False
// when the user cancelled, which ends the program.
bool ApplyDropboxRule(TQlSettings& settings, IQlDialogs& dialogs, const TDropboxState& dropbox);

// How the start-up ended.
enum class TStartupDecision {
    Run,                // the Location holds a valid vault: make the main window
    AnotherInstance,    // another instance runs (it was asked to come forward)
    MissingComponents,  // said in a message box
    Cancelled,          // the user gave up at the Dropbox question or the welcome dialog
};

// What the start-up asks of the system; tests replace parts.
struct TStartupEnvironment {
    std::function<bool()> ComponentsInstalled;  // null: CryptoComponentsInstalled
    std::function<TDropboxState()> Dropbox;     // null: CurrentDropboxState
    std::function<bool()> Welcome;              // null: TFrmQlWelcome, true on OK
    std::function<void()> InstanceClaimed;      // once this process is the only instance
    TKeychainServices Keychain;                 // for the welcome dialog's new vault
};

// The steps before the main window, in order: the component check, the single
// instance (a second start asks the first to come forward), the Dropbox rule
// and the vault check with the welcome dialog. On Run, instance holds the
// single-instance mutex, which the caller keeps until its message loop ends.
// The settings hold the Location; the dialogs ask and tell the user, and the
// welcome dialog's error boxes sound on the beep.
TStartupDecision DecideStartup(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep,
                               const TStartupEnvironment& environment,
                               std::unique_ptr<platform::NamedMutex>& instance);

// Shows the welcome dialog modally; true when it ended with a valid vault as
// the Location setting.
bool ShowWelcome(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep,
                 const TKeychainServices& keychain);

}  // namespace quillet
