#include "vault/ui/attachments.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "platform/errors.h"
#include "vault/files/file_procs.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/images.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {

namespace {

// The stored icon of an attachment: its file type's.
std::string FileTypeIcon(const std::string& fileName) {
    return FileTypeIconPng(QString::fromStdString(fileName)).toStdString();
}

void SaveSelected(QWidget* owner, TQlAttachmentList& list, IQlItemVault& vault) {
    TQlAttachment a;
    if (!list.SelectedAttachment(a))
        return;
    TQlChars plain;
    const platform::crypt2::ScopedWipe wipePlain(plain);
    try {
        plain = DecryptAttachment(vault, a);
    } catch (const EQlJavaScript&) {
        throw;
    } catch (const EQuillet& e) {
        // The stored files stay as they are; the user learns why nothing was saved.
        list.DialogService().MessageBox(owner, TMsgDlgType::mtError, QString(),
                                        QString::fromStdString(e.what()), mbOK);
        return;
    }
    TFileDialogRequest request;
    request.filter = QStringLiteral("All Files (*.*)|*.*");
    request.initialDir = QString::fromStdString(GetDocumentsFolder());
    // Only the name: a descriptor cannot steer the dialog to another folder.
    request.fileName = QString::fromStdString(AttachmentSaveName(a.FileName));
    request.overwritePrompt = true;
    if (list.DialogService().SaveFile(owner, request)) {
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
            stored = AddAttachmentFiles(files, vault, item, FileTypeIcon);
        } catch (...) {
            list.LoadAttachments(item);
            throw;
        }
    }
    list.LoadAttachments(item);
    return stored;
}

}  // namespace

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
    return AddAttachmentFiles(fileNames, keychain, item, FileTypeIcon);
}

// --- The list

TQlAttachmentList::TQlAttachmentList(IQlDialogs& dialogs, QWidget* parent)
    : QListWidget(parent), m_dialogs(dialogs) {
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
    if (m_dialogs.MessageBox(window(), TMsgDlgType::mtConfirmation, QString(), text, mbOK | mbCancel, mbOK) ==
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
        m_dialogs.MessageBox(window(), TMsgDlgType::mtError, QString(), QString::fromStdString(e.what()),
                             mbOK);
    }
}

void SaveAttachmentAs(QWidget* owner, TQlAttachmentList& list, TKeychain& keychain, const TQlItem& /*item*/) {
    SaveSelected(owner, list, keychain);
}

int DropAttachments(QWidget* owner, TQlAttachmentList& list, TKeychain& keychain, const QMimeData& data,
                    const TQlItem& item) {
    return DropFiles(owner, list, keychain, data, item);
}

}  // namespace quillet
