#pragma once

#include <QString>

#include <string>
#include <vector>

#include "desktop/forms/form_services.h"

class QComboBox;
class QFontMetrics;
class QWidget;

namespace quillet {

class TdtContents;
class TdtField;
class TQlItem;

// The field editors of one item, in creation order; their parent owns them.
// Caption labels are not in the list.
using TQlControls = std::vector<QWidget*>;

// Read-only mode (detail frames): margin 3, step 6; edit mode (dialogs): 8 and 8.
struct TEditorMargins {
    int Margin;
    int Step;
};
TEditorMargins EditorMargins(bool readOnly);
constexpr int kCaptionRight = 147;  // caption labels end here
constexpr int kEditorLeft = 153;    // editors start here

// Every editor carries the field index in the high 16 bits of its tag and the
// section index in the low 16 bits; the date's three controls share one tag.
int EditorTag(int fieldIndex, int sectionIndex);
int GetEditorTag(const QWidget* editor);  // -1 without a tag
// None when either index is out of range.
const TdtField* TemplateField(const TdtContents& contents, int sectionIndex, int fieldIndex);
const TdtField* FieldOfEditor(const TdtContents& contents, const QWidget* editor);

// Caption labels, right-aligned in a width: the caption and ":", or when that
// does not fit the caption cut with "…" and then the ":".
QString FitCaption(const QString& caption, const QFontMetrics& metrics, int width);

// The texts read-only editors show for menu, date and expiration fields.
extern const char16_t* const kMonthTexts[12];  // "01 (January)" ... "12 (December)"
std::u16string MonthDisplayText(const TdtField& field, const TQlItem& item);
std::u16string YearDisplayText(const TdtField& field, const TQlItem& item);
std::u16string MenuDisplayText(const TdtField& field, const TQlItem& item);
std::u16string ExpirationDisplayText(const TdtField& field, const TQlItem& item);
std::u16string DateDisplayText(const TdtField& field, const TQlItem& item);

// A list of the twelve month texts.
bool IsMonthCombo(const QComboBox* combo);

// Creates the caption labels and editors of every field of one section of the
// template, top to bottom from y, as children of parent; appends the editors
// to the list and leaves y below the last one. Without an item the editors
// start empty. Read-only editors show the item; edit-mode editors are written
// back with SaveFieldEditors. Raises EQuillet "Unknown field type." for a
// field without a known type. Concealed fields are masked as the settings of the
// services say; the Copy and Auto-Type buttons beside concealed read-only fields
// copy to their clipboard and type through their auto-type.
void CreateSetEditors(const TQlFormServices& services, QWidget* parent, const TQlItem* item,
                      TQlControls& editors, bool readOnly, int& y, int sectionIndex,
                      const TdtContents& contents);

// Writes every editor's value into the item's secure part, in list order;
// nothing is saved to disk. Text boxes show "\n"; the item keeps CR LF.
void SaveFieldEditors(const TQlControls& editors, TQlItem& item, const TdtContents& contents);
void SaveFieldEditor(QWidget* editor, TQlItem& item, const TdtContents& contents);

// Line breaks between the item (CR LF) and a text box ("\n").
QString ItemTextToEditor(const std::u16string& text);
std::u16string EditorTextToItem(const QString& text);

}  // namespace quillet
