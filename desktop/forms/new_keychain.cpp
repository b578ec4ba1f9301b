#include "desktop/forms/new_keychain.h"

#include <filesystem>

#include <QLineEdit>

#include "desktop/forms/change_password_form.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/password_echo.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

const QString kFolderKind = QStringLiteral("Quillet Data Folder");

bool EndsWithExtension(const std::string& name) {
    return platform::EndsWithTextCtype(name, kKeychainExtension);
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Anything of that name, a dangling symbolic link included: the folder could not be made there.
bool NameTaken(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The vault folder the path lies in (at any depth), or empty. A file dialog
// enters a folder of the name chosen, so picking an existing vault comes back as
// a path inside it.
std::string EnclosingKeychain(const std::string& path) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::path(path), ec);
    if (ec)
        dir = fs::path(path).lexically_normal();
    for (dir = dir.parent_path(); dir.has_relative_path(); dir = dir.parent_path())
        if (EndsWithExtension(dir.filename().string()) && fs::is_directory(dir, ec))
            return dir.string();
    return {};
}

// The user can choose again: a warning, not an error of the program.
void RefuseName(IQlDialogs& dialogs, QWidget* owner, const QString& text) {
    dialogs.MessageBox(owner, TMsgDlgType::mtWarning, QStringLiteral("Quillet"), text, mbOK);
}

}  // namespace

std::string NormalizeKeychainPath(const std::string& path) {
    std::string target = platform::WithoutTrailingSlash(path);
    const std::string name = FileNamePart(target);
    // The extension counts only after a name: ".tamberkeychain" alone is a hidden name.
    if (name.size() <= kKeychainExtension.size() || !EndsWithExtension(name))
        target += kKeychainExtension;
    return target;
}

bool NewKeychainDialog(QWidget* owner, TQlSettings& settings, IQlDialogs& dialogs, TKeychain& vault) {
    TFileDialogRequest request;
    request.defaultExt = QStringLiteral("tamberkeychain");
    request.filter = kFolderKind + QStringLiteral("|*.tamberkeychain");
    request.initialDir = QString::fromStdString(GetUserDataFolder(true));
    request.title = QStringLiteral("New ") + kFolderKind;
    request.fileName = QStringLiteral("Quillet.tamberkeychain");
    for (int n = 2; IsDirectory(JoinPath(request.initialDir.toStdString(), request.fileName.toStdString()));
         ++n)
        request.fileName = QStringLiteral("Quillet %1.tamberkeychain").arg(n);

    for (;;) {
        if (!dialogs.SaveFile(owner, request))
            return false;
        std::string chosen = request.fileName.trimmed().toStdString();
        if (!chosen.empty() && chosen.front() != '/')
            chosen = JoinPath(request.initialDir.toStdString(), chosen);
        // The folder is made under the normalised name, so that is the name to check and to keep.
        const std::string path = NormalizeKeychainPath(chosen);
        const std::string outer = EnclosingKeychain(path);
        if (!outer.empty()) {
            // Asked again beside that vault, not inside it.
            request.initialDir = QString::fromStdString(fs::path(outer).parent_path().string());
            request.fileName = QString::fromStdString(FileNamePart(path));
        }
        const bool taken = NameTaken(path);
        if (taken || (!outer.empty() && FileNamePart(outer) == FileNamePart(path))) {
            // Named, so the person sees which one is in the way.
            RefuseName(dialogs, owner,
                       QStringLiteral("A %1 with this name already exists.\n%2")
                           .arg(kFolderKind, QString::fromStdString(taken ? path : outer)));
            continue;
        }
        if (!outer.empty()) {
            RefuseName(dialogs, owner,
                       QStringLiteral("A %1 cannot be made inside another %1:\n%2")
                           .arg(kFolderKind, QString::fromStdString(outer)));
            continue;
        }
        // Every path holds "/": only the name itself is checked.
        if (!IsValidFileName(FileNamePart(chosen))) {
            RefuseName(dialogs, owner,
                       QStringLiteral("A %1 name cannot contain the following characters: / * ? \" < > |")
                           .arg(kFolderKind));
            continue;
        }
        return CreateKeychainWithPassword(owner, settings, vault, path);
    }
}

bool CreateKeychainWithPassword(QWidget* owner, TQlSettings& settings, TKeychain& /*vault*/,
                                const std::string& path) {
    platform::crypt2::SecretU16 password;
    {
        TFrmChangePassword dialog(owner, true);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        password = PasswordText(dialog.edtNew);
        dialog.edtNew->clear();
        dialog.edtVerify->clear();
    }
    std::string created;
    {
        auto progress = ShowProgress(
            owner, QStringLiteral("Please wait while we create your %1...").arg(kFolderKind), false);
        created = CreateKeychainFromTemplate(path, password.Get(), kDefaultKeyIterations);
    }
    settings.Set(setting::Location, created);
    return true;
}

}  // namespace quillet
