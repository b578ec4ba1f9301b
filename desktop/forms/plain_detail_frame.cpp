#include "desktop/forms/plain_detail_frame.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

#include <openssl/crypto.h>

#include "desktop/field_editors.h"
#include "desktop/forms/item_form_support.h"
#include "desktop/masked_edit.h"
#include "vault/items/identity.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"

namespace quillet {
namespace {

constexpr int kFrameMargin = 8;
constexpr int kGap = 6;
constexpr int kCaptionDrop = 3;

// A value that may be long: read-only, plain, wrapped anywhere when a word is
// wider than the box (a long address), as tall as its text.
class TPlainValue : public QTextEdit {
public:
    TPlainValue(const QString& text, QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setAcceptRichText(false);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFocusPolicy(Qt::ClickFocus);
        QPalette colours = palette();
        colours.setColor(QPalette::Base, colours.color(QPalette::Window));
        setPalette(colours);
        document()->setDocumentMargin(2);
        setPlainText(text);
    }

    int HeightForWidth(int width) {
        document()->setTextWidth(width);
        return qMax(fontMetrics().height() + 4, qCeil(document()->size().height()));
    }
};

}  // namespace

struct TFrmPlainDetail::TField {
    QString name;  // the controls are named lbl<name> and edt<name>
    QString caption;
    std::u16string text;
    bool secret = false;
};

TFrmPlainDetail::TFrmPlainDetail(TItemClassTest itemClass, QWidget* parent)
    : TFrmDetailBase(parent), m_itemClass(itemClass) {
    setObjectName(QStringLiteral("TFrmPlainDetail"));
    // Shown only where the kind has an edit dialog; the table says so.
    SetEditAvailable(false);
}

TFrmPlainDetail::~TFrmPlainDetail() = default;

std::vector<TFrmPlainDetail::TField> TFrmPlainDetail::ReadFields(TQlItem& item) {
    std::vector<TField> fields;
    auto add = [&fields](const char* name, const QString& caption, std::u16string text, bool secret = false) {
        fields.push_back(TField{QString::fromLatin1(name), caption, std::move(text), secret});
    };
    add("Title", tr("Title:"), item.GetTitle());
    add("Location", tr("Location:"), item.GetLocation());

    // The secret part is decrypted for this read only.
    TSecureContents secure(item);

    if (auto* login = dynamic_cast<TQlLogin*>(&item)) {
        TQlFields& loginFields = login->GetFields();
        loginFields.Load();
        add("Username", tr("Username:"), loginFields.GetUsername());
        add("Password", tr("Password:"), loginFields.GetPassword(), true);
    } else if (auto* password = dynamic_cast<TQlPassword*>(&item)) {
        const platform::crypt2::SecretUtf8 text(password->GetPassword());
        add("Password", tr("Password:"), QString::fromUtf8(text.Get()).toStdU16String(), true);
    } else if (auto* identity = dynamic_cast<TQlIdentity*>(&item)) {
        add("Name", tr("Name:"), identity->GetFullName());
    }
    if (dynamic_cast<TQlCustomWalletItem*>(&item))
        add("Type", tr("Type:"), item.GetTypeDisplayName());
    add("Notes", tr("Notes:"), ItemTextToEditor(item.GetNotes()).toStdU16String());
    add("Modified", tr("Last modified on:"), ModifiedText(item.GetUpdatedAt()));

    // Empty fields say nothing; the title always stands.
    fields.erase(std::remove_if(fields.begin() + 1, fields.end(),
                                [](const TField& field) { return field.text.empty(); }),
                 fields.end());
    return fields;
}

void TFrmPlainDetail::ClearFields() {
    for (TShownField& shown : m_shown) {
        if (auto* edit = qobject_cast<TQlEdit*>(shown.value))
            edit->clear();
        delete shown.caption;
        delete shown.value;
    }
    m_shown.clear();
}

void TFrmPlainDetail::AddField(const TField& field) {
    TShownField shown;
    auto* caption = new QLabel(field.caption, this);
    caption->setObjectName(QStringLiteral("lbl") + field.name);
    caption->setTextFormat(Qt::PlainText);
    caption->setForegroundRole(QPalette::PlaceholderText);
    shown.caption = caption;
    const QString text = QString::fromStdU16String(field.text);
    if (field.secret) {
        auto* edit = new TQlTntEdit(this);
        edit->setReadOnly(true);
        edit->SetPasswordChar(true);
        edit->SetMasked(Concealed());
        edit->setText(text);
        shown.value = edit;
    } else {
        shown.value = new TPlainValue(text, this);
    }
    shown.value->setObjectName(QStringLiteral("edt") + field.name);
    caption->show();
    shown.value->show();
    m_shown.push_back(shown);
}

void TFrmPlainDetail::LoadItem(TQlItem* item) {
    std::vector<TField> fields;
    if (item)
        fields = ReadFields(*item);
    TFrmDetailBase::LoadItem(item);
    ClearFields();
    for (const TField& field : fields)
        AddField(field);
    for (TField& field : fields)
        WipeText(field.text);
    Relayout();
}

void TFrmPlainDetail::Relayout() {
    if (m_layingOut)
        return;
    m_layingOut = true;
    int captionWidth = 0;
    for (const TShownField& shown : m_shown)
        captionWidth = qMax(captionWidth, shown.caption->sizeHint().width());
    const int valueLeft = kFrameMargin + captionWidth + kFrameMargin;
    const int valueWidth = qMax(40, width() - valueLeft - kFrameMargin);
    int top = kHeaderHeight + kGap;
    int bottom = kHeaderHeight;
    for (const TShownField& shown : m_shown) {
        int height = shown.value->sizeHint().height();
        if (auto* text = dynamic_cast<TPlainValue*>(shown.value))
            height = text->HeightForWidth(valueWidth);
        shown.value->setGeometry(valueLeft, top, valueWidth, height);
        shown.caption->setGeometry(kFrameMargin, top + kCaptionDrop, captionWidth,
                                   shown.caption->sizeHint().height());
        bottom = top + height;
        top = bottom + kGap;
    }
    resize(width(), bottom + kGap);
    m_layingOut = false;
}

void TFrmPlainDetail::resizeEvent(QResizeEvent* event) {
    TFrmDetailBase::resizeEvent(event);
    Relayout();
}

}  // namespace quillet
