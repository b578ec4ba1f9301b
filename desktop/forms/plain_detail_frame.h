#pragma once

#include <vector>

#include "desktop/forms/detail_base.h"

class QLabel;
class QTextEdit;

namespace quillet {

class TQlEdit;

// The read-only view of an item whose kind has no frame of its own: below the
// header, one caption and value per field the item shows (title, location,
// user name and password of a login, the type of a wallet item, the notes, the
// date of the last change). Passwords follow the frame's concealment; every
// text is shown as plain text, wrapped to the frame's width.
class TFrmPlainDetail : public TFrmDetailBase {
    Q_OBJECT
public:
    TFrmPlainDetail(TItemClassTest itemClass, QWidget* parent = nullptr);
    ~TFrmPlainDetail() override;

    // One row serves several categories (wallet items, accounts, software).
    bool ImagePerItem() const override { return true; }
    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override { return m_itemClass; }

    // A field as shown: its caption and the control that holds its value (a
    // read-only edit for a password, else a read-only text box).
    struct TShownField {
        QLabel* caption = nullptr;
        QWidget* value = nullptr;
    };
    const std::vector<TShownField>& ShownFields() const { return m_shown; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TField;
    static std::vector<TField> ReadFields(TQlItem& item);
    void ClearFields();
    void AddField(const TField& field);
    void Relayout();

    TItemClassTest m_itemClass;
    std::vector<TShownField> m_shown;
    bool m_layingOut = false;
};

}  // namespace quillet
