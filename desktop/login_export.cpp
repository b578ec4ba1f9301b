#include "desktop/login_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "desktop/exchange_folder.h"
#include "platform/atomic_file.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/app/auto_lock.h"
#include "vault/files/file_procs.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"

namespace quillet {
namespace {

constexpr char kHeader[] = "title\tnotes\tusername\tpassword\turl";

using platform::crypt2::SecretU16;
using platform::crypt2::SecretUtf8;

// Releases the login's decrypted secure part when it goes.
class TSecureRelease {
public:
    explicit TSecureRelease(TQlLogin& login) : m_login(login) {}
    ~TSecureRelease() { m_login.ReleaseSecureContents(); }
    TSecureRelease(const TSecureRelease&) = delete;
    TSecureRelease& operator=(const TSecureRelease&) = delete;

private:
    TQlLogin& m_login;
};

void AppendQuoted(SecretUtf8& text, std::u16string value) {
    const SecretU16 plain(std::move(value));
    const SecretUtf8 quoted(QuoteExportValue(plain.Get()));
    text.Append(quoted.Get());
}

std::vector<TQlLogin*> LoginsOf(const std::vector<TQlItem*>& items) {
    std::vector<TQlLogin*> logins;
    for (TQlItem* item : items)
        if (auto* login = dynamic_cast<TQlLogin*>(item))
            logins.push_back(login);
    return logins;
}

QString ProgressText(int n) {
    return QStringLiteral("Please wait while we export %1 item(s)...").arg(n);
}

std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix(8, ' ');
    for (char& c : suffix)
        c = kChars[random() % (sizeof kChars - 1)];
    return suffix;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::string QuoteExportValue(const std::u16string& value) {
    const SecretUtf8 utf8(platform::Utf16ToUtf8(value));
    // Reserved exactly, so growing never frees a copy of the value unwiped.
    std::string quoted;
    quoted.reserve(utf8.Get().size() + 2 + std::count(utf8.Get().begin(), utf8.Get().end(), '"'));
    quoted += '"';
    for (const char c : utf8.Get()) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

SecretUtf8 ExportLoginsText(const std::vector<TQlLogin*>& logins, char separator,
                            const std::function<void(int)>& onItem) {
    SecretUtf8 text;
    std::string header = kHeader;
    for (char& c : header)
        if (c == '\t')
            c = separator;
    text.Append(header);
    int position = 0;
    for (TQlLogin* login : logins) {
        if (onItem)
            onItem(++position);
        TSecureRelease release(*login);
        login->LoadSecureContents();
        // A list of its own, so the login's shared list (the detail pane's) is left alone.
        TQlFields fields(*login);
        fields.Load();
        text.Append("\r\n");
        AppendQuoted(text, login->GetTitle());
        text.Append({&separator, 1});
        AppendQuoted(text, login->GetNotes());
        text.Append({&separator, 1});
        AppendQuoted(text, fields.GetUsername());
        text.Append({&separator, 1});
        AppendQuoted(text, fields.GetPassword());
        text.Append({&separator, 1});
        AppendQuoted(text, login->GetLocation());
    }
    return text;
}

void WriteExportFile(const std::string& path, std::string_view text) {
    namespace fs = std::filesystem;
    if (path.empty())
        throw EQuillet("Cannot write a file without a name.");
    std::error_code ec;
    // The file the user chose; a link chosen there is written through.
    fs::path target = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : fs::path(path);
    if (ec)
        target = path;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();

    // The file holds passwords in the clear: only its owner may read it, from
    // the moment it exists.
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        throw EQuillet("Cannot write " + path + ": " + std::strerror(errno));
    std::string temp;
    platform::UniqueFd fd;
    for (int attempt = 0; fd.Get() < 0 && attempt < 100; ++attempt) {
        temp = "." + name + "." + RandomSuffix() + ".tmp";
        fd = platform::UniqueFd(
            ::openat(dir.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0 && errno != EEXIST)
            break;
    }
    if (fd.Get() < 0)
        throw EQuillet("Cannot write " + path + ": " + std::strerror(errno));
    const bool written = ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), text) &&
                         ::fsync(fd.Get()) == 0 && ::close(fd.Release()) == 0 &&
                         ::renameat(dir.Get(), temp.c_str(), dir.Get(), name.c_str()) == 0;
    if (!written) {
        const int err = errno;
        ::unlinkat(dir.Get(), temp.c_str(), 0);
        throw EQuillet("Cannot write " + path + ": " + std::strerror(err));
    }
    ::fsync(dir.Get());
}

int ExportLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, const std::vector<TQlItem*>& items,
                 IQlAutoLock& autoLock, char separator, const QString& defaultExt,
                 TQlExchangeFolder* folder) {
    TAutoLockOff lockOff(autoLock);
    try {
        TFileDialogRequest request;
        request.title = QStringLiteral("Export");
        request.filter = QStringLiteral("Delimited text (*.%1)|*.%1").arg(defaultExt);
        request.defaultExt = defaultExt;
        request.overwritePrompt = true;
        request.initialDir = folder ? folder->Start() : TQlExchangeFolder().Start();
        if (!dialogs.SaveFile(owner, request))
            return 0;
        if (folder)
            folder->Used(request.fileName);
        const std::string path = request.fileName.toStdString();
        while (FileInUse(path)) {
            const QString text = QStringLiteral(
                                     "Cannot export \"%1\". %2 cannot access the file because it is being "
                                     "used by another process.")
                                     .arg(request.fileName, QStringLiteral("Quillet"));
            if (dialogs.MessageBox(owner, TMsgDlgType::mtError, QStringLiteral("Export"), text,
                                   mbRetry | mbCancel, mbRetry) != mrRetry)
                return 0;
        }
        const std::vector<TQlLogin*> logins = LoginsOf(items);
        if (logins.empty())
            return 0;

        SecretUtf8 text;
        {
            auto progress = ShowProgress(owner, ProgressText(0), false);
            text = ExportLoginsText(logins, separator, [&progress](int i) {
                SetProgressMessage(progress.get(), ProgressText(i));
            });
        }
        WriteExportFile(path, text.Get());
        text.Clear();

        const int count = static_cast<int>(logins.size());
        dialogs.MessageBox(owner, TMsgDlgType::mtInformation, QStringLiteral("Export"),
                           QStringLiteral("You have exported %1 item(s).").arg(count) +
                               QStringLiteral("\r\n\r\nThe file holds the passwords in plain text: "
                                              "keep it safe, and delete it when you no longer need it."),
                           mbOK, mbOK);
        return count;
    } catch (const EQlSilent&) {
    } catch (const EQlLoginCancel&) {
    } catch (const std::exception& e) {
        ShowError(beep, QString::fromStdString(e.what()));
    }
    return 0;
}

bool CanExportAll(const TKeychain& keychain, TQlSystemCategory& logins) {
    // The count the window keeps: an update pass never scans the vault.
    return !keychain.Locked() && logins.GetItemCount(true) > 0;
}

int ExportAllLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, TQlSystemCategory& logins,
                    IQlAutoLock& autoLock, TQlExchangeFolder* folder) {
    logins.Reload();
    std::vector<TQlItem*> items;
    items.reserve(static_cast<size_t>(logins.Count()));
    for (int i = 0; i < logins.Count(); ++i)
        items.push_back(logins.GetItem(i));
    return ExportLogins(dialogs, owner, beep, items, autoLock, '\t', QStringLiteral("txt"), folder);
}

bool CanExportSelection(const std::vector<TQlItem*>& selected) {
    return !LoginsOf(selected).empty();
}

int ExportSelectedLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep,
                         const std::vector<TQlItem*>& selected, IQlAutoLock& autoLock,
                         TQlExchangeFolder* folder) {
    return ExportLogins(dialogs, owner, beep, selected, autoLock, '\t', QStringLiteral("txt"), folder);
}

}  // namespace quillet
