#include "vault/ui/attachments.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <QBuffer>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/keychain/keychain.h"
#include "vault/text/ql_consts.h"
#include "vault/ui/images.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace fs = std::filesystem;

namespace {

constexpr char kDescriptorHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>encrypted</key>\n"
    "\t<true/>\n"
    "\t<key>encryptionKey</key>\n"
    "\t<string>";
constexpr char kDescriptorMiddle[] =
    "</string>\n"
    "\t<key>filename</key>\n"
    "\t<string>";
constexpr char kDescriptorTail[] =
    "</string>\n"
    "</dict>\n"
    "</plist>\n";

// Values stand in the descriptor as they are, which every reader of the format
// expects; only a closing tag inside one could not be read back, so its "<"
// gives way there.
std::string DescriptorValue(std::string_view text) {
    std::string out(text);
    const std::string lower = platform::FoldedCtype(out);
    for (std::size_t at = lower.find("</string>"); at != std::string::npos;
         at = lower.find("</string>", at + 1))
        out[at] = '_';
    return out;
}

// The string value that follows the key, by plain text search.
bool FindStringValue(std::string_view text, std::string_view key, std::string& value) {
    const std::string keyTag = "<key>" + std::string(key) + "</key>";
    std::size_t pos = text.find(keyTag);
    if (pos == std::string_view::npos)
        return false;
    pos = text.find("<string>", pos + keyTag.size());
    if (pos == std::string_view::npos)
        return false;
    pos += 8;
    const std::size_t end = text.find("</string>", pos);
    if (end == std::string_view::npos)
        return false;
    value = std::string(text.substr(pos, end - pos));
    return true;
}

std::string BaseName(const std::string& fileName) {
    return fs::path(fileName).filename().string();
}

void RemoveQuietly(const std::string& path) {
    RemoveFile(path);
}

// The level key lives in an engine variable only while it is used.
class TAttachmentKey {
public:
    TAttachmentKey(TQlCrypt& crypt, const std::string& keyID) : m_crypt(crypt) {
        m_crypt.RunScript("var attachmentEncryptionKey = null;");
        m_crypt.RunScript("attachmentEncryptionKey = GibberishAES.s2a(keychain.getEncryptionKey('" + keyID +
                          "'));");
    }
    ~TAttachmentKey() {
        try {
            m_crypt.RunScript("attachmentEncryptionKey = undefined;");
        } catch (...) {
        }
    }
    TAttachmentKey(const TAttachmentKey&) = delete;
    TAttachmentKey& operator=(const TAttachmentKey&) = delete;

private:
    TQlCrypt& m_crypt;
};

int AddFiles(const std::vector<std::string>& fileNames, IQlItemVault& vault, const TQlItem& item) {
    const std::string folder = AttachmentFolder(vault.GetPath(), item.GetUuid());
    try {
        platform::OpenFolderBelow(vault.GetPath(), folder, true);
    } catch (const EQlFileError& e) {
        throw EQlFileError("Cannot create folder \"" + folder + "\": " + e.Cause() + ".", e.Cause());
    }
    TQlCrypt& crypt = vault.GetCrypt();
    int stored = 0;
    for (const std::string& fileName : fileNames) {
        const std::string keyID = item.GetKeyID();
        std::string data;
        {
            TQlChars bytes = FileToChars(fileName);
            const platform::crypt2::ScopedWipe wipeBytes(bytes);
            std::string plain(bytes.begin(), bytes.end());
            const platform::crypt2::ScopedWipe wipePlain(plain);
            data = crypt.EncryptItem(plain, keyID);
        }
        if (data.empty())
            continue;
        const std::string id = NewGuidString();
        const std::string path = folder + "/" + id;
        const TQlChars cipher = ByteListToChars(data);
        try {
            if (!SaveTextFile(path, std::string(cipher.begin(), cipher.end())))
                continue;
            const QByteArray png = FileTypeIconPng(QString::fromStdString(BaseName(fileName)));
            if (!png.isEmpty()) {
                const TQlChars icon = ByteListToChars(crypt.EncryptItem(png.toStdString(), keyID));
                if (!icon.empty())
                    SaveTextFile(path + ".icn", std::string(icon.begin(), icon.end()));
            }
            if (!SaveTextFile(path + ".def", MakeAttachmentDescriptor(keyID, BaseName(fileName)))) {
                RemoveQuietly(path);
                RemoveQuietly(path + ".icn");
                continue;
            }
        } catch (const EQlFileError&) {
            // A full or read-only disk fails every later file too: the user learns why.
            RemoveQuietly(path);
            RemoveQuietly(path + ".icn");
            throw;
        } catch (const EQuillet&) {
            RemoveQuietly(path);
            RemoveQuietly(path + ".icn");
            continue;
        }
        ++stored;
    }
    return stored;
}

void SaveSelected(QWidget* owner, TQlAttachmentList& list, TQlCrypt& crypt) {
    TQlAttachment a;
    if (!list.SelectedAttachment(a))
        return;
    TQlChars plain;
    const platform::crypt2::ScopedWipe wipePlain(plain);
    try {
        plain = DecryptAttachment(crypt, a);
    } catch (const EQlJavaScript&) {
        throw;
    } catch (const EQuillet& e) {
        // The stored files stay as they are; the user learns why nothing was saved.
        Dialogs().MessageBox(owner, TMsgDlgType::mtError, QString(), QString::fromStdString(e.what()), mbOK);
        return;
    }
    TFileDialogRequest request;
    request.filter = QStringLiteral("All Files (*.*)|*.*");
    request.initialDir = QString::fromStdString(GetDocumentsFolder());
    // Only the name: a descriptor cannot steer the dialog to another folder.
    request.fileName = QString::fromStdString(AttachmentSaveName(a.FileName));
    request.overwritePrompt = true;
    if (Dialogs().SaveFile(owner, request)) {
        std::string text(plain.begin(), plain.end());
        const platform::crypt2::ScopedWipe wipeText(text);
        SaveTextFile(request.fileName.toStdString(), text);
    }
}

int DropFiles(QWidget* owner, TQlAttachmentList& list, IQlItemVault& vault, const QMimeData& data,
              const TQlItem& item) {
    std::vector<std::string> files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    }
    if (files.empty())
        return 0;
    int stored = 0;
    {
        const auto progress =
            ShowProgress(owner, QStringLiteral("Please wait while we encrypt your attachment(s)..."), false);
        try {
            stored = AddFiles(files, vault, item);
        } catch (...) {
            list.LoadAttachments(item);
            throw;
        }
    }
    list.LoadAttachments(item);
    return stored;
}

}  // namespace

std::string AttachmentFolder(const std::string& vaultPath, const std::string& itemUuid) {
    if (!IsValidId(itemUuid))
        throw EQuillet("The item id \"" + itemUuid + "\" is not valid.");
    return vaultPath + "/a/default/files/" + itemUuid;
}

std::string MakeAttachmentDescriptor(std::string_view keyID, std::string_view fileName) {
    return kDescriptorHead + DescriptorValue(keyID) + kDescriptorMiddle + DescriptorValue(fileName) +
           kDescriptorTail;
}

std::string AttachmentSaveName(const std::string& fileName) {
    std::string name = fileName;
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..")
        return "attachment";
    return name;
}

bool ReadAttachmentDescriptor(std::string_view text, std::string& keyID, std::string& fileName) {
    std::string key;
    std::string name;
    if (!FindStringValue(text, "encryptionKey", key) || !FindStringValue(text, "filename", name))
        return false;
    // The key id reaches a script statement: nothing but an id gets that far.
    if (!IsValidId(key))
        return false;
    keyID = key;
    fileName = name;
    return true;
}

TQlAttachments GetItemAttachments(const TQlItem& item) {
    TQlAttachments result;
    TQlAttachments listed;
    item.GetAttachments(listed);
    for (TQlAttachment& a : listed) {
        // The key id reaches a script statement: nothing but an id gets that far.
        if (IsValidId(a.EncryptionKey) && !a.FileName.empty() &&
            IsValidId(fs::path(a.Path).filename().string()))
            result.push_back(std::move(a));
    }
    return result;
}

QByteArray FileTypeIconPng(const QString& fileName) {
    QImage icon = GetLargeSystemImages().Image(GetFileIconIndex(fileName));
    if (icon.isNull())
        return {};
    icon = icon.convertToFormat(QImage::Format_ARGB32);
    if (icon.size() != QSize(32, 32))
        icon = icon.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!icon.save(&buffer, "PNG"))
        return {};
    return png;
}

int AddAttachments(const std::vector<std::string>& fileNames, TKeychain& keychain, const TQlItem& item) {
    return AddFiles(fileNames, keychain, item);
}

TQlChars DecryptAttachment(TQlCrypt& crypt, const TQlAttachment& attachment) {
    if (!IsValidId(attachment.EncryptionKey))
        throw EQuillet("The attachment \"" + attachment.FileName + "\" names no valid key.");
    std::error_code ec;
    if (!fs::is_regular_file(attachment.Path, ec))
        throw EQuillet("The data file of the attachment \"" + attachment.FileName + "\" is missing.");
    const TQlChars bytes = FileToChars(attachment.Path);
    if (bytes.empty())
        throw EQuillet("The data file of the attachment \"" + attachment.FileName + "\" is empty.");
    TAttachmentKey key(crypt, attachment.EncryptionKey);
    TQlChars plain = crypt.DecryptWithKey(CharsToByteList(bytes), "attachmentEncryptionKey");
    // An empty file is stored as the header and one padding block, and rightly decrypts to nothing.
    if (plain.empty() && bytes.size() != 32)
        throw EQuillet("The attachment \"" + attachment.FileName +
                       "\" cannot be decrypted: its data file is damaged.");
    return plain;
}

bool DeleteAttachmentFiles(const TQlAttachment& attachment) {
    std::error_code ec;
    for (const char* ext : {"", ".def", ".icn"}) {
        const std::string path = attachment.Path + ext;
        if (fs::exists(path, ec))
            DeleteFileUnwatched(path);
    }
    return !fs::exists(attachment.Path, ec) && !fs::exists(attachment.Path + ".def", ec);
}

// --- The list

TQlAttachmentList::TQlAttachmentList(QWidget* parent) : QListWidget(parent) {
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(16, 16));
}

void TQlAttachmentList::LoadAttachments(const TQlItem& item) {
    m_item = &item;
    setUpdatesEnabled(false);
    clear();
    m_attachments = GetItemAttachments(item);
    TImageList& icons = GetSmallSystemImages();
    for (std::size_t i = 0; i < m_attachments.size(); ++i) {
        const QString name = QString::fromStdString(m_attachments[i].FileName);
        auto* row = new QListWidgetItem(name, this);  // owned by the list
        row->setIcon(icons.Icon(GetFileIconIndex(name)));
        row->setData(Qt::UserRole, static_cast<int>(i));
    }
    setUpdatesEnabled(true);
    viewport()->update();
}

bool TQlAttachmentList::SelectedAttachment(TQlAttachment& attachment) const {
    const QListWidgetItem* row = currentItem();
    if (!row || !row->isSelected())
        return false;
    const int index = row->data(Qt::UserRole).toInt();
    if (index < 0 || index >= static_cast<int>(m_attachments.size()))
        return false;
    attachment = m_attachments[index];
    return true;
}

void TQlAttachmentList::DeleteAttachment(const TQlItem& item) {
    TQlAttachment a;
    if (!SelectedAttachment(a))
        return;
    const QString name = QString::fromStdString(a.FileName);
    const QString text = QStringLiteral(
                             "Are you sure you want to delete \"%1\"?\r\n\r\n\"%1\" will be permanently "
                             "destroyed. You cannot undo this action.")
                             .arg(name);
    if (Dialogs().MessageBox(window(), TMsgDlgType::mtConfirmation, QString(), text, mbOK | mbCancel, mbOK) ==
        mrOk)
        DeleteAttachmentFiles(a);
    LoadAttachments(item);
}

void TQlAttachmentList::DrawDropHint(QPainter& painter, const QRect& rect) {
    QFont font = painter.font();
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(rect, Qt::AlignCenter, QStringLiteral("drop an attachment here"));
}

bool TQlAttachmentList::ContainsScreenPoint(const QPoint& screenPoint) const {
    return rect().contains(mapFromGlobal(screenPoint));
}

long TQlAttachmentList::DeleteAttachmentsMessage(unsigned long wParam) {
    if (wParam != 0) {
        bool allowed = false;
        if (OnCanDelete)
            OnCanDelete(this, allowed);
        return allowed ? 1 : 0;
    }
    if (OnDelete)
        OnDelete(this);
    return 0;
}

void TQlAttachmentList::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (count() == 0) {
        QPainter painter(viewport());
        DrawDropHint(painter, viewport()->rect());
    }
}

void TQlAttachmentList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TQlAttachmentList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TQlAttachmentList::dropEvent(QDropEvent* event) {
    if (!m_item || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    try {
        DropFiles(window(), *this, m_item->GetKeychain(), *event->mimeData(), *m_item);
    } catch (const std::exception& e) {
        Dialogs().MessageBox(window(), TMsgDlgType::mtError, QString(), QString::fromStdString(e.what()),
                             mbOK);
    }
}

void SaveAttachmentAs(QWidget* owner, TQlAttachmentList& list, TKeychain& keychain, const TQlItem& /*item*/) {
    SaveSelected(owner, list, keychain.GetCrypt());
}

int DropAttachments(QWidget* owner, TQlAttachmentList& list, TKeychain& keychain, const QMimeData& data,
                    const TQlItem& item) {
    return DropFiles(owner, list, keychain, data, item);
}

}  // namespace quillet
