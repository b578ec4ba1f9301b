/*
 * Builds the editors for one section of an item's template and later writes their values back into
 * the item. CreateSetEditors walks the section's fields. CreateFieldEditor makes each caption
 * label and picks a builder by field type. Each builder places its controls at the shared y, tags
 * them with EditorTag, appends them to the caller's list and moves y below the row.
 * SaveFieldEditors later reads each tag back through FieldOfEditor to find the field, and chooses
 * what to write by the control's class. In read-only mode, menu, date and expiration fields become
 * plain text editors that show the display texts built lower down.
 */
#include "desktop/field_editors.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

#include <algorithm>

#include "desktop/anchors.h"
#include "desktop/clipboard_buttons.h"
#include "desktop/grow_memo.h"
#include "desktop/hyperlink.h"
#include "desktop/masked_edit.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/items/data_types.h"
#include "vault/items/ql_items.h"
#include "vault/text/ql_strings.h"

namespace quillet {

// The order is fixed: month m is at index m - 1 for MonthDisplayText and NewMonthCombo.
// IsMonthCombo recognises a month list by comparing its first and last texts with these.
const char16_t* const kMonthTexts[12] = {u"01 (January)", u"02 (February)", u"03 (March)",
                                         u"04 (April)",   u"05 (May)",      u"06 (June)",
                                         u"07 (July)",    u"08 (August)",   u"09 (September)",
                                         u"10 (October)", u"11 (November)", u"12 (December)"};

namespace {

// The dynamic property that holds an editor's tag; GetEditorTag reads it back, and a widget
// without it counts as untagged.
constexpr const char* kTagProperty = "tag";
constexpr int kButtonsWidth = 42;  // the copy and Auto-Type pair
constexpr int kYearWidth = 60;
constexpr int kDayWidth = 60;
const QColor kCaptionGrey(0x6D, 0x6D, 0x6D);

// Marked noreturn so that SaveFieldEditor's dtfPlain case, which has no break, never falls into
// the menu case.
[[noreturn]] void UnknownFieldType() {
    throw EQuillet("Unknown field type.");
}

// The editors' values; an editor without an item starts empty.
std::u16string Stored(const TQlItem* item, const std::string& name) {
    // Without an item every editor starts empty.
    return item ? item->GetSecureWideString(name) : std::u16string();
}

int StoredInteger(const TQlItem* item, const std::string& name) {
    // Without an item the stored number is 0, which no month or day entry carries, so the combo
    // starts with no selection.
    return item ? item->GetSecureInteger(name) : 0;
}

// The first match wins. -1 means no match; passed to setCurrentIndex, it leaves the combo with no
// selection.
int IndexIgnoringCase(const std::vector<std::u16string>& items, const std::u16string& value) {
    for (size_t i = 0; i < items.size(); ++i)
        if (platform::SameTextUnicodeFoldedReadingBom(items[i], value))
            return int(i);
    return -1;
}

void SetTag(QWidget* control, int tag) {
    control->setProperty(kTagProperty, tag);
}

// Editors of one row never overlap the next: the row is as high as its tallest control.
int RowHeight(std::initializer_list<const QWidget*> controls) {
    int height = 0;
    for (const QWidget* control : controls)
        height = std::max(height, control->height());
    return height;
}

// Throws when the item refuses the value, so a save stops at the first failing editor; the editors
// saved before it stay written.
void SetSecureText(TQlItem& item, const std::string& name, const std::u16string& value) {
    if (!item.SetSecureString(name, value))
        throw EQuillet("The field " + name + " could not be changed.");
}

void SetSecureNumber(TQlItem& item, const std::string& name, int value) {
    if (!item.SetSecureInteger(name, value))
        throw EQuillet("The field " + name + " could not be changed.");
}

// Carries one field's arguments to the builders. y and editors are references, so each builder
// moves the caller's y and appends to the caller's list. field must outlive the call.
struct TEditorContext {
    QWidget* parent;
    const TQlItem* item;
    TQlControls& editors;
    bool readOnly;
    int& y;
    int tag;
    const TdtField& field;
    TEditorMargins margins;
    const TQlFormServices& services;
};

// The editor's width: to the margin, less the copy and Auto-Type pair beside a
// concealed field in read-only mode; a narrower width from the template is
// kept, anything else stretches with the parent.
int EditorWidth(const TEditorContext& c, bool concealed, bool& stretch) {
    // Example: parent width 500 in edit mode (margin 8) gives w = 500 - 153 - 8 = 339. In
    // read-only mode a concealed field gets 500 - 153 - 3 = 344, less 3 + 42, so 299. A template
    // width of 200 is kept with no stretch; a width of 0 or 320 stretches to 299.
    int w = c.parent->width() - kEditorLeft - c.margins.Margin;
    if (concealed && c.readOnly)
        w -= c.margins.Margin + kButtonsWidth;
    const int fieldWidth = c.field.GetWidth();
    stretch = !(fieldWidth > 0 && fieldWidth < w);
    return stretch ? w : fieldWidth;
}

// Each entry's data is its month number, 1 to 12. findData matches the stored integer, so a stored
// value outside 1..12 leaves no selection.
QComboBox* NewMonthCombo(const TEditorContext& c, const std::string& suffix) {
    auto* combo = new QComboBox(c.parent);
    combo->setObjectName(QString::fromStdString(c.field.GetName() + suffix));
    for (int month = 1; month <= 12; ++month)
        combo->addItem(QString::fromStdU16String(kMonthTexts[month - 1]), month);
    combo->setCurrentIndex(combo->findData(StoredInteger(c.item, c.field.GetName() + suffix)));
    SetTag(combo, c.tag);
    return combo;
}

// Placed against the right margin and anchored top-right, so it stays at the edge when the parent
// is resized; the month combo ends one margin to its left.
TQlEdit* NewYearEdit(const TEditorContext& c) {
    auto* edit = new TQlEdit(c.parent);
    const std::string name = c.field.GetName() + "_yy";
    edit->setObjectName(QString::fromStdString(name));
    edit->setText(QString::fromStdU16String(Stored(c.item, name)));
    SetTag(edit, c.tag);
    edit->setGeometry(c.parent->width() - kYearWidth - c.margins.Margin, c.y, kYearWidth,
                      edit->sizeHint().height());
    SetAnchors(edit, akTop | akRight);
    return edit;
}

// The control is chosen in order: a grow field is always a memo, even with an href. Otherwise a
// read-only field with an href and some text becomes a link. Anything else becomes a single-line
// edit.
void CreateTextEditor(const TEditorContext& c, const std::u16string& displayText, bool concealed) {
    const QString text = ItemTextToEditor(displayText);
    const QString name = QString::fromStdString(c.field.GetName());
    const bool hyperlink = c.field.GetHref() && c.readOnly && !displayText.empty();
    QWidget* control = nullptr;
    TGrowMemo* memo = nullptr;
    TQlStaticText* link = nullptr;
    TQlTntEdit* edit = nullptr;
    if (c.field.GetGrow())
        control = memo = new TGrowMemo(c.parent);
    else if (hyperlink)
        control = link =
            new TQlStaticText({c.services.Settings, c.services.Dialogs, c.services.UrlOpener}, c.parent);
    else
        control = edit = new TQlTntEdit(c.parent);
    control->setObjectName(name);
    SetTag(control, c.tag);
    // Read-only memos and edits take the button colour as their background, so they read as not
    // editable; the link keeps its own look.
    if (c.readOnly && !link) {
        if (memo)
            memo->setReadOnly(true);
        if (edit)
            edit->setReadOnly(true);
        QPalette palette = control->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        control->setPalette(palette);
    }
    bool stretch = false;
    const int width = EditorWidth(c, concealed, stretch);
    const int top = link ? c.y + 3 : c.y;
    const int height = link ? link->fontMetrics().boundingRect(text).height() : control->sizeHint().height();
    control->setGeometry(kEditorLeft, top, width, height);
    SetAnchors(control, stretch ? akLeft | akTop | akRight : akLeft | akTop);
    if (memo) {
        memo->setPlainText(text);
        memo->AdjustHeight(false);
    } else if (link) {
        link->SetURL(text);
    } else {
        edit->setText(text);
        // A long value shows its beginning, as it was typed.
        edit->setCursorPosition(0);
    }
    // Only a single-line edit is masked; a concealed field shown as a memo or a link is not.
    if (concealed && edit) {
        edit->SetPasswordChar(true);
        edit->SetMasked(c.services.Settings.Get(setting::ConcealPasswords));
        // What the person types shows; a click alone, or leaving, keeps it masked.
        edit->SetRevealWhileTyping(!c.readOnly);
    }
    // The button pair sits one margin right of the editor and is at least 22 high: an editor 20
    // high gives 22, one 30 high gives 30. The pair anchors right only when the editor stretches,
    // so it stays beside a fixed-width editor.
    if (concealed && c.readOnly) {
        auto* buttons = new TClipboardButtons(c.services.Clipboard, c.services.AutoType, c.parent);
        buttons->setObjectName(name + QStringLiteral("_buttons"));
        buttons->SetWhatText(c.field.GetCaption());
        buttons->SetEdit(control);
        buttons->setGeometry(control->x() + control->width() + c.margins.Margin, control->y(), kButtonsWidth,
                             control->height() < 23 ? 22 : control->height());
        if (stretch)
            SetAnchors(buttons, akTop | akRight);
    }
    c.editors.push_back(control);
    c.y += c.margins.Step + control->height() + (link ? 8 : 0);
}

// The shown texts come from GetMenuItems(items, true) and the stored values from
// GetMenuItems(items, false). Index i of one list is taken as the same entry in the other, here
// and in SaveFieldEditor.
void CreateMenuEditor(const TEditorContext& c) {
    auto* combo = new QComboBox(c.parent);
    combo->setObjectName(QString::fromStdString(c.field.GetName()));
    SetTag(combo, c.tag);
    std::vector<std::u16string> items;
    c.field.GetMenuItems(items, true);
    for (const auto& item : items)
        combo->addItem(QString::fromStdU16String(item));
    combo->setCurrentIndex(-1);
    if (c.item) {
        c.field.GetMenuItems(items, false);
        combo->setCurrentIndex(IndexIgnoringCase(items, Stored(c.item, c.field.GetName())));
    }
    combo->setGeometry(kEditorLeft, c.y, c.parent->width() - kEditorLeft - c.margins.Margin,
                       combo->sizeHint().height());
    SetAnchors(combo, akLeft | akTop | akRight);
    c.editors.push_back(combo);
    c.y += c.margins.Step + combo->height();
}

// The day, month and year controls share one tag. Example at width 500 in edit mode: the day is at
// 153, 60 wide. The month is at 8 + 213 = 221, 500 - 221 - 16 - 60 = 203 wide, and ends at 424.
// The year is at 500 - 60 - 8 = 432, one margin further.
void CreateDateEditor(const TEditorContext& c) {
    auto* day = new QComboBox(c.parent);
    day->setObjectName(QString::fromStdString(c.field.GetName() + "_dd"));
    for (int d = 1; d <= 31; ++d)
        day->addItem(QString::number(d), d);
    day->setCurrentIndex(day->findData(StoredInteger(c.item, c.field.GetName() + "_dd")));
    SetTag(day, c.tag);
    day->setGeometry(kEditorLeft, c.y, kDayWidth, day->sizeHint().height());
    c.editors.push_back(day);

    QComboBox* month = NewMonthCombo(c, "_mm");
    const int left = c.margins.Margin + 213;
    month->setGeometry(left, c.y, c.parent->width() - left - 2 * c.margins.Margin - kYearWidth,
                       month->sizeHint().height());
    SetAnchors(month, akLeft | akTop | akRight);
    c.editors.push_back(month);

    TQlEdit* year = NewYearEdit(c);
    c.editors.push_back(year);
    c.y += c.margins.Step + RowHeight({day, month, year});
}

// Example at width 500 in edit mode: the month is at 153, 500 - 153 - 16 - 60 = 271 wide, and ends
// at 424, one margin before the year at 432, as in the date row.
void CreateExpirationEditor(const TEditorContext& c) {
    QComboBox* month = NewMonthCombo(c, "_mm");
    month->setGeometry(kEditorLeft, c.y, c.parent->width() - kEditorLeft - 2 * c.margins.Margin - kYearWidth,
                       month->sizeHint().height());
    SetAnchors(month, akLeft | akTop | akRight);
    c.editors.push_back(month);

    TQlEdit* year = NewYearEdit(c);
    c.editors.push_back(year);
    c.y += c.margins.Step + RowHeight({month, year});
}

// A field index outside the section creates nothing, not even a caption. The caption column runs
// from the margin to kCaptionRight; in edit mode that is x 8, width 139.
void CreateFieldEditor(const TQlFormServices& services, QWidget* parent, const TQlItem* item,
                       TQlControls& editors, bool readOnly, int& y, int fieldIndex, int sectionIndex,
                       const TdtContents& contents) {
    const TdtField* field = TemplateField(contents, sectionIndex, fieldIndex);
    if (!field)
        return;
    const TEditorMargins margins = EditorMargins(readOnly);
    auto* caption = new QLabel(parent);
    caption->setObjectName(QString::fromStdString(field->GetName()) + QStringLiteral("_caption"));
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    if (readOnly) {
        QPalette palette = caption->palette();
        palette.setColor(QPalette::WindowText, kCaptionGrey);
        caption->setPalette(palette);
    }
    const int captionWidth = kCaptionRight - margins.Margin;
    caption->setGeometry(margins.Margin, y + 3, captionWidth, caption->fontMetrics().height() + 2);
    const QString whole = QString::fromStdU16String(field->GetCaption());
    caption->setText(FitCaption(whole, caption->fontMetrics(), captionWidth));
    // A caption cut to the column still reads whole under the mouse.
    if (caption->text() != whole + QLatin1Char(':'))
        caption->setToolTip(whole);

    const TEditorContext c{parent, item,    editors, readOnly, y, EditorTag(fieldIndex, sectionIndex),
                           *field, margins, services};
    // Read-only menu, date and expiration fields get a text editor with their display text. For a
    // type not listed, the caption label is already made when the exception is thrown.
    switch (field->GetFieldType()) {
        case dtfString:
        case dtfConcealed:
            CreateTextEditor(c, Stored(item, field->GetName()), field->GetFieldType() == dtfConcealed);
            break;
        case dtfMenu:
            if (readOnly)
                CreateTextEditor(c, item ? MenuDisplayText(*field, *item) : std::u16string(), false);
            else
                CreateMenuEditor(c);
            break;
        case dtfDate:
            if (readOnly)
                CreateTextEditor(c, item ? DateDisplayText(*field, *item) : std::u16string(), false);
            else
                CreateDateEditor(c);
            break;
        case dtfExpiration:
            if (readOnly)
                CreateTextEditor(c, item ? ExpirationDisplayText(*field, *item) : std::u16string(), false);
            else
                CreateExpirationEditor(c);
            break;
        default:
            UnknownFieldType();
    }
}

}  // namespace

TEditorMargins EditorMargins(bool readOnly) {
    return readOnly ? TEditorMargins{3, 6} : TEditorMargins{8, 8};
}

// Example: field 2 in section 1 gives (2 << 16) | 1 = 131073. FieldOfEditor reads it back as
// 131073 & 0xFFFF = 1 for the section and 131073 >> 16 = 2 for the field.
int EditorTag(int fieldIndex, int sectionIndex) {
    return int((unsigned(fieldIndex) << 16) | (unsigned(sectionIndex) & 0xFFFFu));
}

// A null editor or one without the property gives -1, which FieldOfEditor treats as no field.
int GetEditorTag(const QWidget* editor) {
    const QVariant tag = editor ? editor->property(kTagProperty) : QVariant();
    return tag.isValid() ? tag.toInt() : -1;
}

// Checks the section first, then the field within that section's fields.
const TdtField* TemplateField(const TdtContents& contents, int sectionIndex, int fieldIndex) {
    if (sectionIndex < 0 || sectionIndex >= contents.Count())
        return nullptr;
    const TdtFields& fields = contents.GetSet(sectionIndex).GetFields();
    if (fieldIndex < 0 || fieldIndex >= fields.Count())
        return nullptr;
    return &fields.GetField(fieldIndex);
}

const TdtField* FieldOfEditor(const TdtContents& contents, const QWidget* editor) {
    const int tag = GetEditorTag(editor);
    if (tag < 0)
        return nullptr;
    return TemplateField(contents, tag & 0xFFFF, int(unsigned(tag) >> 16));
}

// When the caption and colon do not fit, elidedText cuts the caption and its "…" is dropped. The
// loop then always chops at least one more character and keeps chopping until the cut text, "…"
// and ":" fit. If nothing fits, the result is just "…:".
QString FitCaption(const QString& caption, const QFontMetrics& metrics, int width) {
    const QString full = caption + QLatin1Char(':');
    if (metrics.horizontalAdvance(full) <= width)
        return full;
    const QChar ellipsis(0x2026);
    QString cut = metrics.elidedText(caption, Qt::ElideRight, width);
    if (cut.endsWith(ellipsis))
        cut.chop(1);
    // One character goes to make room for the colon, more only if it still does not fit.
    do {
        if (!cut.isEmpty())
            cut.chop(1);
    } while (!cut.isEmpty() && metrics.horizontalAdvance(cut + ellipsis + QLatin1Char(':')) > width);
    return cut + ellipsis + QLatin1Char(':');
}

// The stored text is read as a number. For example, "3" gives "03 (March)". Text that is not a
// number, or a number outside 1..12 such as "13", is returned as stored.
std::u16string MonthDisplayText(const TdtField& field, const TQlItem& item) {
    const std::u16string stored = item.GetSecureWideString(field.GetName() + "_mm");
    bool ok = false;
    const int month = QString::fromStdU16String(stored).toInt(&ok);
    if (ok && month >= 1 && month <= 12)
        return kMonthTexts[month - 1];
    return stored;
}

std::u16string YearDisplayText(const TdtField& field, const TQlItem& item) {
    return item.GetSecureWideString(field.GetName() + "_yy");
}

// The stored value is matched ignoring case against the menu items. The matched item, prefixed
// with the field name and ".", is looked up among the localizable strings. With no match or no
// string found, the stored text is shown.
std::u16string MenuDisplayText(const TdtField& field, const TQlItem& item) {
    const std::u16string stored = item.GetSecureWideString(field.GetName());
    std::vector<std::u16string> items;
    field.GetMenuItems(items, false);
    const int index = IndexIgnoringCase(items, stored);
    if (index < 0)
        return stored;
    std::u16string text;
    if (GetLocalizableStrings().GetString(
            platform::Utf8ToUtf16(field.GetName()) + u"." + items[size_t(index)], text))
        return text;
    return stored;
}

// The month text and the year with one space between them. An empty month gives the year alone.
std::u16string ExpirationDisplayText(const TdtField& field, const TQlItem& item) {
    std::u16string text = MonthDisplayText(field, item);
    if (!text.empty() && text.back() != u' ')
        text += u' ';
    return text + YearDisplayText(field, item);
}

// For example, month 3 and day 5 give "03 (March) 5, " followed by the year. With month and day
// both empty the result is the year alone.
std::u16string DateDisplayText(const TdtField& field, const TQlItem& item) {
    std::u16string text = MonthDisplayText(field, item);
    if (!text.empty() && text.back() != u' ')
        text += u' ';
    text += item.GetSecureWideString(field.GetName() + "_dd");
    if (!text.empty())
        text += u", ";
    return text + YearDisplayText(field, item);
}

// A day combo has 31 entries, so it never passes; SaveFieldEditor relies on this to tell "_mm"
// from "_dd".
bool IsMonthCombo(const QComboBox* combo) {
    return combo && combo->count() == 12 && combo->itemText(0) == QStringLiteral("01 (January)") &&
           combo->itemText(11) == QStringLiteral("12 (December)");
}

// A section index out of range adds nothing and leaves y unchanged.
void CreateSetEditors(const TQlFormServices& services, QWidget* parent, const TQlItem* item,
                      TQlControls& editors, bool readOnly, int& y, int sectionIndex,
                      const TdtContents& contents) {
    if (sectionIndex < 0 || sectionIndex >= contents.Count())
        return;
    const int count = contents.GetSet(sectionIndex).GetFields().Count();
    for (int i = 0; i < count; ++i)
        CreateFieldEditor(services, parent, item, editors, readOnly, y, i, sectionIndex, contents);
}

// Untagged editors and tags outside the template are skipped. For dates and expirations, each of
// the three controls writes only its own part: a line edit writes "_yy", a combo writes "_mm" or
// "_dd". A combo with no selection writes nothing. A menu with no selection stores an empty
// string.
void SaveFieldEditor(QWidget* editor, TQlItem& item, const TdtContents& contents) {
    const TdtField* field = FieldOfEditor(contents, editor);
    if (!field)
        return;
    const std::string name = field->GetName();
    auto* combo = qobject_cast<QComboBox*>(editor);
    switch (field->GetFieldType()) {
        case dtfPlain:
            UnknownFieldType();
        case dtfMenu: {
            std::vector<std::u16string> items;
            field->GetMenuItems(items, false);
            const int index = combo ? combo->currentIndex() : -1;
            SetSecureText(item, name, index >= 0 && index < int(items.size()) ? items[size_t(index)] : u"");
            break;
        }
        case dtfDate:
        case dtfExpiration:
            if (auto* year = qobject_cast<QLineEdit*>(editor))
                SetSecureText(item, name + "_yy", year->text().toStdU16String());
            else if (combo && combo->currentIndex() >= 0)
                SetSecureNumber(item, name + (IsMonthCombo(combo) ? "_mm" : "_dd"),
                                combo->currentData().toInt());
            break;
        case dtfString:
        case dtfConcealed:
            if (auto* edit = qobject_cast<QLineEdit*>(editor))
                SetSecureText(item, name, EditorTextToItem(edit->text()));
            else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
                SetSecureText(item, name, EditorTextToItem(memo->toPlainText()));
            break;
        default:
            UnknownFieldType();
    }
}

void SaveFieldEditors(const TQlControls& editors, TQlItem& item, const TdtContents& contents) {
    for (QWidget* editor : editors)
        SaveFieldEditor(editor, item, contents);
}

// Example: "a\r\nb\rc" becomes "a\nb\nc".
QString ItemTextToEditor(const std::u16string& text) {
    QString result = QString::fromStdU16String(text);
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

// Line breaks are first made "\n" and only then widened, so an existing "\r\n" is not doubled. For
// example, "a\r\nb\rc" becomes "a\r\nb\r\nc".
std::u16string EditorTextToItem(const QString& text) {
    QString result = text;
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    result.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return result.toStdU16String();
}

}  // namespace quillet
