#include "desktop/forms/note_forms.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>

#include "desktop/anchors.h"
#include "desktop/field_editors.h"
#include "desktop/forms/item_form_support.h"
#include "desktop/masked_edit.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/attachments.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

constexpr int kLeft = 2;
constexpr int kMemoTop = 42;
constexpr int kLabelHeight = 16;

QLabel* GreyLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::gray);
    label->setPalette(colours);
    return label;
}

}  // namespace

// --- TNoteMemo

TNoteMemo::TNoteMemo(QWidget* parent) : QPlainTextEdit(parent) {}

void TNoteMemo::focusInEvent(QFocusEvent* event) {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(w)) {
            QEvent skip(static_cast<QEvent::Type>(kSkipScrollInViewMessage));
            QCoreApplication::sendEvent(w, &skip);
        }
    }
    QPlainTextEdit::focusInEvent(event);
}

// --- TFrmNoteDetail

TFrmNoteDetail::TFrmNoteDetail(TQlFormServices services, QWidget* parent)
    : TFrmAttachmentDetail(services.Dialogs, parent) {
    setObjectName(QStringLiteral("TFrmNoteDetail"));
    edtNote = new TNoteMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->setReadOnly(true);
    edtNote->setFrameShape(QFrame::NoFrame);
    edtNote->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edtNote->document()->setDocumentMargin(1);
    QPalette colours = edtNote->palette();
    colours.setColor(QPalette::Base, colours.color(QPalette::Button));
    edtNote->setPalette(colours);
    edtNote->setGeometry(kLeft, kMemoTop, width() - 2 * kLeft, 20);

    lblCreated = GreyLabel(this, "lblCreated");
    lblModified = GreyLabel(this, "lblModified");
    for (QLabel* label : {lblCreated, lblModified})
        label->setGeometry(kLeft + 4, 0, width() - 2 * kLeft - 4, kLabelHeight);
    Relayout();
}

TFrmNoteDetail::~TFrmNoteDetail() = default;

TItemClassTest TFrmNoteDetail::ItemClass() const {
    return IsItemOf<TQlNote>;
}

void TFrmNoteDetail::LoadItem(TQlItem* item) {
    TQlItem* note = item && ItemClass()(*item) ? item : nullptr;
    if (!note) {
        TFrmDetailBase::LoadItem(item);
        edtNote->clear();
        LoadAttachments(nullptr);
        lblCreated->clear();
        lblModified->clear();
        Relayout();
        return;
    }
    TSecureContents secure(*note);
    TFrmDetailBase::LoadItem(note);
    const platform::crypt2::SecretU16 notes(note->GetNotes());
    edtNote->setPlainText(ItemTextToEditor(notes.Get()));
    LoadAttachments(note);
    lblCreated->setText(tr("Created") + QStringLiteral(": ") + TimeText(note->GetCreatedAt()));
    lblModified->setText(tr("Last modified on") + QStringLiteral(": ") + TimeText(note->GetUpdatedAt()));
    Relayout();
}

void TFrmNoteDetail::Relayout() {
    if (m_layingOut)
        return;
    m_layingOut = true;
    const int inner = qMax(0, width() - 2 * kLeft);
    edtNote->setGeometry(kLeft, kMemoTop, inner, edtNote->height());
    MemoLinesHeight(edtNote);
    lvAttachments->resize(inner, lvAttachments->height());
    PlaceBelow(edtNote, lvAttachments);
    for (QLabel* label : {lblCreated, lblModified})
        label->resize(qMax(0, inner - 4), kLabelHeight);
    PlaceBelow(lvAttachments, lblCreated);
    PlaceBelow(lblCreated, lblModified);
    EndFrameBelow(this, lblModified);
    m_layingOut = false;
}

void TFrmNoteDetail::resizeEvent(QResizeEvent* event) {
    TFrmAttachmentDetail::resizeEvent(event);
    // The memo wraps at the new width: its height follows.
    if (event->oldSize().width() != event->size().width())
        Relayout();
}

// --- TFrmNoteEdit

TFrmNoteEdit::TFrmNoteEdit(TQlFormServices services, QWidget* owner) : TFrmEditBase(services.Dialogs, owner) {
    setObjectName(QStringLiteral("TFrmNoteEdit"));
    setWindowTitle(tr("Secure Note"));
    setSizeGripEnabled(true);
    // The base's controls follow their anchors to the larger design size.
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kClientWidth, kClientHeight);

    lblNote = new QLabel(tr("&Note:"), this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setGeometry(96, 68, 286, 16);
    edtNote = new QPlainTextEdit(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNote->setTabChangesFocus(true);
    edtNote->setGeometry(96, 86, 286, kClientHeight - 86 - 43);
    lblNote->setBuddy(edtNote);
    SetAnchors(edtNote, akLeft | akTop | akRight | akBottom);
    SetAnchors(lblNote, akLeft | akTop);
    setTabOrder(edtTitle, edtNote);
    setTabOrder(edtNote, btnOK);
}

TFrmNoteEdit::~TFrmNoteEdit() = default;

TItemClassTest TFrmNoteEdit::ItemClass() const {
    return IsItemOf<TQlNote>;
}

void TFrmNoteEdit::LoadItem(TQlItem* item) {
    if (!item) {
        TFrmEditBase::LoadItem(item);
        edtNote->clear();
        return;
    }
    TSecureContents secure(*item);
    TFrmEditBase::LoadItem(item);
    const platform::crypt2::SecretU16 notes(item->GetNotes());
    edtNote->setPlainText(ItemTextToEditor(notes.Get()));
}

void TFrmNoteEdit::SaveItem() {
    TQlItem* item = Item();
    if (!item)
        return;
    TQlItemUpdate update(*item);
    TFrmEditBase::SaveItem();
    const platform::crypt2::SecretU16 notes(
        EditorTextToItem(platform::TrimEndSpaces(edtNote->toPlainText())));
    item->SetNotes(notes.Get());
    update.Commit();
}

// --- The new-item flow

std::string RunNewItemDialog(TFrmEditBase& dialog, TKeychain& keychain, const TItemFactoryMaker& make,
                             const std::function<void(TQlItem* item)>& keepEdits) {
    std::unique_ptr<TQlItemFactory> factory = make();
    if (!factory || !factory->Item())
        throw EQuillet(factory ? factory->Error() : std::string("The new item cannot be made."));
    struct TRelease {
        TFrmEditBase& dialog;
        ~TRelease() { dialog.ReleaseItem(); }
    } release{dialog};
    dialog.SetKeychain(&keychain);
    dialog.LoadItem(factory->Item());
    bool stored = false;
    // A store that failed took the new file with it: the next try needs a new
    // one, holding what the user entered.
    bool renew = false;
    const auto renewFactory = [&] {
        std::unique_ptr<TQlItemFactory> next = make();
        if (!next || !next->Item())
            return false;
        factory = std::move(next);
        keepEdits(factory->Item());
        return true;
    };
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) {
            // Once its row is stored the item is the vault's: it stays.
            if (stored)
                return factory->Uuid();
            factory->Delete();
            return {};
        }
        const bool saved = SaveOrTell(dialog.DialogService(), &dialog, &keychain, [&] {
            if (renew) {
                if (!renewFactory())
                    throw EQuillet("The new item cannot be made now. Please try again.");
                renew = false;
            }
            if (!stored) {
                if (!factory->SaveContents()) {
                    const std::string why = factory->Error();
                    renew = !renewFactory();
                    throw EQuillet(why.empty() ? std::string("The new item cannot be stored.") : why);
                }
                stored = true;
            }
            dialog.SaveItem();
        });
        if (saved)
            return factory->Uuid();
    }
}

std::string NewNote(TQlFormServices services, QWidget* owner, TKeychain& keychain, TQlCategories& categories,
                    const std::string& folderUuid) {
    TFrmNoteEdit dialog(services, owner);
    TQlSystemCategory& category = categories.GetSecureNotes();
    const TItemFactoryMaker make = [&] {
        return std::make_unique<TQlItemFactory>(keychain, folderUuid, std::string(), u"New Secure Note",
                                                "securenotes.SecureNote", category);
    };
    return RunNewItemDialog(dialog, keychain, make, [&dialog](TQlItem* item) {
        const QString title = dialog.edtTitle->text();
        const QString text = dialog.edtNote->toPlainText();
        dialog.LoadItem(item);
        dialog.edtTitle->setText(title);
        dialog.edtNote->setPlainText(text);
    });
}

}  // namespace quillet
