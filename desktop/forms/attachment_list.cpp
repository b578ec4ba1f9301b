#include "desktop/forms/attachment_list.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QtMath>

#include <algorithm>
#include <exception>

#include "platform/errors.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/attachments.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

constexpr int kAttachmentGap = 6;
constexpr int kAttachmentCaptionDrop = 3;
constexpr int kListHeight = 64;

TKeychain& VaultOf(const TQlItem& item) {
    auto* keychain = dynamic_cast<TKeychain*>(&item.GetKeychain());
    if (!keychain)
        throw EQuillet("The attachments of this item cannot be reached.");
    return *keychain;
}

void ReportError(IQlDialogs& dialogs, QWidget* owner, const std::exception& e) {
    dialogs.MessageBox(owner, TMsgDlgType::mtError, QString(), QString::fromStdString(e.what()), mbOK);
}

}  // namespace

TFrmAttachmentDetail::TFrmAttachmentDetail(IQlDialogs& dialogs, QWidget* parent)
    : TFrmDetailBase(parent), m_dialogs(dialogs) {
    lvAttachments = new TQlAttachmentList(m_dialogs, this);
    lvAttachments->setObjectName(QStringLiteral("lvAttachments"));
    lvAttachments->setGeometry(2, 68, kDesignWidth - 4, kListHeight);
    lvAttachments->OnCanDelete = [this](QObject*, bool& allowed) {
        TQlAttachment selected;
        allowed = m_item && lvAttachments->SelectedAttachment(selected);
    };
    lvAttachments->OnDelete = [this](QObject*) {
        if (m_item)
            lvAttachments->DeleteAttachment(*m_item);
    };
    connect(lvAttachments, &QListWidget::itemDoubleClicked, this, [this] { SaveSelectedAttachment(); });
}

TFrmAttachmentDetail::~TFrmAttachmentDetail() = default;

void TFrmAttachmentDetail::LoadAttachments(TQlItem* item) {
    m_item = item;
    if (item) {
        lvAttachments->LoadAttachments(*item);
    } else {
        lvAttachments->clear();
    }
}

void TFrmAttachmentDetail::SaveSelectedAttachment() {
    if (!m_item)
        return;
    // Runs from a click: what goes wrong is told here, the stored files stay.
    try {
        SaveAttachmentAs(this, *lvAttachments, VaultOf(*m_item), *m_item);
    } catch (const std::exception& e) {
        ReportError(m_dialogs, this, e);
    }
}

bool TFrmAttachmentDetail::DropTargetDragOver(const QPoint& screen, Qt::DropAction& effect) {
    const bool result = TFrmDetailBase::DropTargetDragOver(screen, effect);
    if (m_item && lvAttachments->isVisible() && lvAttachments->ContainsScreenPoint(screen))
        effect = Qt::CopyAction;
    return result;
}

bool TFrmAttachmentDetail::DropTargetDrop(const QMimeData* data, const QPoint& screen,
                                          Qt::DropAction& effect) {
    TFrmDetailBase::DropTargetDrop(data, screen, effect);
    if (!m_item || !data)
        return false;
    try {
        if (DropAttachments(this, *lvAttachments, VaultOf(*m_item), *data, *m_item) > 0)
            effect = Qt::CopyAction;
        return true;
    } catch (const std::exception& e) {
        // Those stored before the failure stay listed.
        lvAttachments->LoadAttachments(*m_item);
        ReportError(m_dialogs, this, e);
        return false;
    }
}

void MemoLinesHeight(QPlainTextEdit* memo) {
    if (!memo)
        return;
    // Lines as shown: a paragraph wrapped at the memo's width counts as many.
    // Laid out here, as the memo lays out its text only once it is shown.
    const QTextDocument* document = memo->document();
    const qreal margin = document->documentMargin();
    const int frame = 2 * memo->frameWidth();
    const qreal width = std::max<qreal>(1, memo->width() - frame - 2 * margin);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(memo->wordWrapMode());
    if (memo->lineWrapMode() == QPlainTextEdit::NoWrap)
        option.setWrapMode(QTextOption::NoWrap);
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), memo->font());
        layout.setTextOption(option);
        layout.beginLayout();
        int blockLines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++blockLines;
        }
        layout.endLayout();
        lines += std::max(1, blockLines);
    }
    lines = std::max(1, lines);
    const int lineHeight = QFontMetrics(memo->font()).lineSpacing();
    // The client area holds the lines and the text's margins (1 px each side
    // on the read-only memos: lines x line height + 2).
    memo->setFixedHeight(lines * lineHeight + qCeil(2 * margin) + frame);
}

int PlaceBelow(const QWidget* above, QWidget* control, QLabel* caption) {
    const int top = above ? above->geometry().bottom() + 1 + kAttachmentGap : kAttachmentGap;
    control->move(control->x(), top);
    if (caption)
        caption->move(caption->x(), top + kAttachmentCaptionDrop);
    return control->geometry().bottom() + 1;
}

void EndFrameBelow(QWidget* frame, const QWidget* last) {
    const int bottom = last ? last->geometry().bottom() + 1 : 0;
    frame->resize(frame->width(), bottom + kAttachmentGap);
}

}  // namespace quillet
