#include "desktop/login_import.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "desktop/exchange_folder.h"
#include "desktop/forms/columns_form.h"
#include "platform/atomic_file.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/temp_files.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/auto_lock.h"
#include "vault/files/directory_watch.h"
#include "vault/files/file_procs.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/net/domain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/ql_consts.h"
#include "vault/ui/attachments.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"

namespace quillet {

namespace {

namespace fs = std::filesystem;

using platform::crypt2::WipeText;

// The node's values go from memory once it has been dealt with.
void WipeNode(TQlImportNode& node) {
    node.Notes.Clear();
    node.Clear();
}

// Pauses the vault's folder watch while it lives and puts it back as it was:
// the import's own saves are no news to the window.
class TWatchPause {
public:
    explicit TWatchPause(TDirectoryWatch* watch) : m_watch(watch) {
        if (m_watch) {
            m_active = m_watch->Active();
            m_watch->SetActive(false);
        }
    }
    ~TWatchPause() {
        if (m_watch)
            m_watch->SetActive(m_active);
    }
    TWatchPause(const TWatchPause&) = delete;
    TWatchPause& operator=(const TWatchPause&) = delete;

private:
    TDirectoryWatch* m_watch;
    bool m_active = false;
};

// The attachment files of a record, each opened below its root without
// following a link and checked to be a regular file. The attachment code reads
// files by name, so each is handed over as a link in a private folder of ours
// to the descriptor opened here: what is read is the file checked, whatever
// happens to the import folder meanwhile.
class TCheckedAttachments {
public:
    TCheckedAttachments(const std::string& root, const std::vector<std::string>& paths) {
        std::string folder = platform::PrivateTempFolder() + "/importXXXXXX";
        if (!::mkdtemp(folder.data()))
            throw EQuillet("Cannot create a temporary folder for the attachments.");
        m_folder = folder;
        for (const std::string& path : paths) {
            const std::string base = root.empty() ? fs::path(path).parent_path().string() : root;
            std::string name;
            platform::UniqueFd parent;
            try {
                parent = platform::OpenParentBelow(base, path, name, false);
            } catch (const EQuillet&) {
                continue;  // a link on the way, or outside the root
            }
            // Non-blocking: a planted pipe must not hang the import.
            platform::UniqueFd fd(
                ::openat(parent.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (name.empty() || name == "." || name == ".." ||
                std::find(m_links.begin(), m_links.end(), m_folder + "/" + name) != m_links.end())
                continue;
            const std::string link = m_folder + "/" + name;
            if (::symlink(("/proc/self/fd/" + std::to_string(fd.Get())).c_str(), link.c_str()) != 0)
                throw EQuillet("Cannot prepare the attachment \"" + name + "\".");
            m_links.push_back(link);
            m_files.push_back(std::move(fd));
        }
    }
    ~TCheckedAttachments() {
        for (const std::string& link : m_links)
            ::unlink(link.c_str());
        if (!m_folder.empty())
            ::rmdir(m_folder.c_str());
    }
    TCheckedAttachments(const TCheckedAttachments&) = delete;
    TCheckedAttachments& operator=(const TCheckedAttachments&) = delete;

    const std::vector<std::string>& Names() const { return m_links; }

private:
    std::string m_folder;
    std::vector<std::string> m_links;
    std::vector<platform::UniqueFd> m_files;
};

// Removes a new login's attachment folder unless the login was stored.
class TAttachmentsUndo {
public:
    TAttachmentsUndo(const std::string& vaultPath, const std::string& uuid)
        : m_folder(AttachmentFolder(vaultPath, uuid)) {}
    ~TAttachmentsUndo() {
        if (m_keep)
            return;
        std::error_code ec;
        fs::remove_all(m_folder, ec);  // links inside are removed, never followed
    }
    TAttachmentsUndo(const TAttachmentsUndo&) = delete;
    TAttachmentsUndo& operator=(const TAttachmentsUndo&) = delete;
    void Keep() { m_keep = true; }

private:
    std::string m_folder;
    bool m_keep = false;
};

// The first untrashed top-level folder of that name, ignoring case; made
// when there is none. Empty for no name, or when the folder cannot be made.
std::string ImportFolderUuid(TKeychain& keychain, TQlCategories& categories, const std::u16string& name) {
    if (name.empty())
        return {};
    for (const TQlKeychainItem& folder : KeychainScans(keychain).ListFolderItems(kFolderTypeName, ""))
        if (IsValidId(folder.uuid) && platform::SameTextUnicodeFoldedReadingBom(folder.title, name))
            return folder.uuid;
    TQlFolderFactory factory(keychain, "", name, categories);
    if (factory.Folder() && factory.SaveContents())
        return factory.Uuid();
    return {};
}

void FillLogin(TQlLogin& login, const TQlImportNode& node) {
    TQlItemUpdate update(login);
    login.GetFields().AssignImportFields(node.Fields);
    login.SetLocation(node.Location);
    login.SetNotes(node.Notes.Get());
    update.Commit();
}

QString ImportProgressText(int n) {
    return QStringLiteral("Please wait while we import %1 login(s)...").arg(n);
}

QString ColumnName(const TQlImportColumn& column, int index) {
    return column.Name.empty() ? QStringLiteral("(column %1)").arg(index + 1)
                               : QString::fromStdU16String(column.Name);
}

// The column dialog; false unless OK.
bool ChooseColumns(QWidget* owner, TQlColumnImport& importer) {
    TFrmColumns dialog(owner);
    QStringList names;
    for (std::size_t i = 0; i < importer.Columns.size(); ++i)
        names << ColumnName(importer.Columns[i], static_cast<int>(i));
    dialog.SetColumnNames(names);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (int role = kColumnTitle; role <= kColumnRoleCount; ++role) {
        const int column = dialog.GetColumn(role);
        if (column >= 0 && column < static_cast<int>(importer.Columns.size()))
            importer.Columns[static_cast<std::size_t>(column)].Role = static_cast<std::uint8_t>(role);
    }
    QString separator;
    if (dialog.GetSeparator(separator) && !separator.isEmpty())
        importer.FolderSeparator = separator.at(0).unicode();
    return true;
}

}  // namespace

bool ImportLogin(TKeychain& keychain, TQlCategories& categories, const TQlImportNode& node) {
    if (keychain.Locked())
        return false;
    try {
        const std::string folderUuid = ImportFolderUuid(keychain, categories, node.Folder);
        // Until its row is stored, the factory takes the login's file with it
        // when it goes, and the undo its attachments: a login that fails half
        // way leaves nothing.
        TQlLoginFactory factory(keychain, folderUuid, platform::Utf16ToUtf8(DomainOfURL(node.Location)),
                                node.Title, categories.GetLogins());
        auto* login = dynamic_cast<TQlLogin*>(factory.Item());
        if (!login)
            return false;
        TAttachmentsUndo undo(keychain.GetPath(), factory.Uuid());
        FillLogin(*login, node);
        if (!node.Attachments.empty()) {
            TCheckedAttachments files(node.AttachmentRoot, node.Attachments);
            if (!files.Names().empty() &&
                AddAttachments(files.Names(), keychain, *login) != static_cast<int>(files.Names().size()))
                return false;
        }
        if (!factory.SaveContents())
            return false;
        undo.Keep();
        // Trashed once stored, so the index row says so too.
        if (node.Trashed) {
            try {
                login->SetTrashed(true);
            } catch (const EQuillet&) {
                // Stored whole; it stays out of the Trash.
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int ImportLogins(IQlDialogs& dialogs, QWidget* owner, IQlBeep& beep, TKeychain& keychain,
                 TQlCategories& categories, IQlAutoLock& autoLock, const TImportAsk& ask,
                 TQlExchangeFolder* folder) {
    const TImportAsk question = ask ? ask : TImportAsk(AskImportQuestion);
    TAutoLockOff lockOff(autoLock);
    int count = 0;
    try {
        const std::vector<TQlImportClass>& classes = GetImportClasses();
        TFileDialogRequest request;
        request.title = QStringLiteral("Import");
        QStringList filters;
        for (const TQlImportClass& c : classes)
            filters << c.Filter;
        request.filter = filters.join(QLatin1Char('|'));
        request.initialDir = folder ? folder->Start() : TQlExchangeFolder().Start();
        if (!dialogs.OpenFile(owner, request))
            return -1;
        if (folder)
            folder->Used(request.fileName);
        const std::string path = request.fileName.toStdString();
        while (FileInUse(path)) {
            const QString text = QStringLiteral(
                                     "Cannot open \"%1\". %2 cannot access the file because it is being used "
                                     "by another process.")
                                     .arg(request.fileName, QStringLiteral("Quillet"));
            if (dialogs.MessageBox(owner, TMsgDlgType::mtError, QStringLiteral("Import"), text,
                                   mbRetry | mbCancel, mbRetry) != mrRetry)
                return -1;
        }
        const int index = std::clamp(request.filterIndex, 1, static_cast<int>(classes.size())) - 1;
        std::unique_ptr<TQlCustomImport> importer = classes[static_cast<std::size_t>(index)].Create(path);
        if (auto* columns = dynamic_cast<TQlColumnImport*>(importer.get()))
            if (!ChooseColumns(owner, *columns))
                return -1;

        importer->Open();
        {
            TWatchPause pause(keychain.Watch());
            std::unique_ptr<TFrmProgressDlg> progress;
            bool askEach = true;
            TQlImportNode node;
            while (importer->ReadRecord(node)) {
                const platform::crypt2::WipeOnLeave wipe([&node] { WipeNode(node); });
                if (node.Title.empty())
                    continue;
                SetProgressMessage(progress.get(), ImportProgressText(count + 1));
                if (askEach) {
                    const TImportAnswer answer = question(owner, node);
                    if (answer == iaNoToAll)
                        break;
                    if (answer == iaNo)
                        continue;
                    if (answer == iaYesToAll) {
                        askEach = false;
                        progress = ShowProgress(owner, ImportProgressText(count + 1), false);
                    }
                }
                if (ImportLogin(keychain, categories, node))
                    ++count;
            }
            importer->Close();
        }
        dialogs.MessageBox(owner, TMsgDlgType::mtInformation, QStringLiteral("Import"),
                           QStringLiteral("You have imported %1 new login(s).").arg(count), mbOK, mbOK);
        return count;
    } catch (const EQlSilent&) {
    } catch (const EQlLoginCancel&) {
    } catch (const std::exception& e) {
        ShowError(beep, QString::fromStdString(e.what()));
    }
    return count > 0 ? count : -1;
}

}  // namespace quillet
