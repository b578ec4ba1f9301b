#include "desktop/startup.h"

#include <QCoreApplication>
#include <filesystem>

#include "desktop/forms/welcome_form.h"
#include "platform/named_mutex.h"
#include "vault/app/desktop_messages.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/window_names.h"

namespace quillet {

namespace {

std::filesystem::path Normal(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        p = std::filesystem::path(path).lexically_normal();
    // "/a/b/" and "/a/b" are the same folder.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();
    return p;
}

}  // namespace

QString MissingComponentText(const QString& title) {
    return QStringLiteral(
               "Oops! An error has occurred.\n\nAn important component is missing from %1.\n\n"
               "Re-installing %1 \"as administrator\" might correct this problem.\n\n"
               "When you re-install %1, please disable your anti-virus software. It might accidentally "
               "block a \"false positive\".")
        .arg(title);
}

TDropboxState CurrentDropboxState() {
    TDropboxState state;
    state.Installed = IsDropboxInstalled();
    if (!state.Installed)
        return state;
    state.VaultValid = IsDropboxVaultValid();
    state.Folder = GetDropboxFolder();
    state.VaultPath = GetDropboxVaultPath();
    return state;
}

bool IsPathInFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty())
        return false;
    const std::filesystem::path p = Normal(path);
    const std::filesystem::path f = Normal(folder);
    // Whole components only: "Dropbox Old" is not inside "Dropbox".
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi)
        if (pi == p.end() || *pi != *fi)
            return false;
    return true;
}

bool ApplyDropboxRule(TQlSettings& settings, IQlDialogs& dialogs, const TDropboxState& dropbox) {
    // The vault path comes from a synced file: only one that stays inside the
    // Dropbox folder is taken, even without asking.
    if (!dropbox.Installed || !dropbox.VaultValid || dropbox.VaultPath.empty() ||
        !IsPathInFolder(dropbox.VaultPath, dropbox.Folder))
        return true;
    const std::string location = settings.Get(setting::Location);
    if (ValidateKeychainFolder(location, false) == 1) {
        settings.Set(setting::Location, dropbox.VaultPath);
        return true;
    }
    if (SameVaultPath(location, dropbox.VaultPath) || IsPathInFolder(location, dropbox.Folder))
        return true;
    switch (dialogs.MessageBox(
        nullptr, TMsgDlgType::mtConfirmation,
        QStringLiteral("%1 has been detected in your Dropbox").arg(kVaultName),
        QStringLiteral("Would you like to open the %1 in your Dropbox?").arg(kVaultFolderName),
        mbYes | mbNo | mbCancel, mbYes)) {
        case mrYes:
            settings.Set(setting::Location, dropbox.VaultPath);
            return true;
        case mrNo:
            return true;
        default:
            return false;
    }
}

bool ShowWelcome(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep,
                 const TKeychainServices& keychain) {
    TFrmQlWelcome welcome(settings, dialogs, beep, keychain);
    return welcome.exec() == QDialog::Accepted;
}

TStartupDecision DecideStartup(TQlSettings& settings, IQlDialogs& dialogs, IQlBeep& beep,
                               const TStartupEnvironment& environment,
                               std::unique_ptr<platform::NamedMutex>& instance) {
    instance.reset();
    const bool components =
        environment.ComponentsInstalled ? environment.ComponentsInstalled() : CryptoComponentsInstalled();
    if (!components) {
        dialogs.MessageBox(nullptr, TMsgDlgType::mtError, kAppTitle, MissingComponentText(kAppTitle), mbOK);
        return TStartupDecision::MissingComponents;
    }

    // A mutex that cannot be made counts as another instance.
    auto mutex = std::make_unique<platform::NamedMutex>(kInstanceMutexName);
    if (!mutex->Valid() || mutex->AlreadyExisted()) {
        BringExistingToFront();
        return TStartupDecision::AnotherInstance;
    }
    if (environment.InstanceClaimed)
        environment.InstanceClaimed();

    if (!ApplyDropboxRule(settings, dialogs,
                          environment.Dropbox ? environment.Dropbox() : CurrentDropboxState()))
        return TStartupDecision::Cancelled;

    if (ValidateKeychainFolder(settings.Get(setting::Location), false) != 0) {
        const bool accepted = environment.Welcome
                                  ? environment.Welcome()
                                  : ShowWelcome(settings, dialogs, beep, environment.Keychain);
        if (!accepted)
            return TStartupDecision::Cancelled;
    }
    instance = std::move(mutex);
    return TStartupDecision::Run;
}

}  // namespace quillet
