#pragma once

#include <QDate>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "desktop/forms/attachment_list.h"
#include "desktop/forms/edit_base.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QScrollArea;

namespace quillet {

class TKeychain;
class TQlCategories;
class TQlEdit;
class TQlIdentity;
struct TQlPhone;

// "+1 (555) 123-4567" from the four parts; parts that are blank are left out.
void FormatPhone(const TQlPhone& phone, QString& text);
// The date in the system's long format; empty for no date.
void FormatBirthDate(const QDate& date, QString& text);

// The countries of the identity forms, in the table's order, read on first use:
// the edit dialog offers them by name, the detail frame names the stored code.
class TQlCountryList {
public:
    int Count();
    QString Name(int index);
    QString Code(int index);
    // The country of a stored code, ignoring case; -1 when it is not in the table.
    int IndexOf(const std::string& code);
    // The country's name; a code not in the table as it is stored.
    QString NameOf(const std::string& code);

private:
    void Load();

    bool m_loaded = false;
    std::vector<std::u16string> m_codes;
    std::vector<QString> m_names;
};

// An identity in the item pane: its values under four sections, read-only, and
// its attachments. The layout is fixed; only the widths follow the pane.
class TFrmIdentityDetail : public TFrmAttachmentDetail {
    Q_OBJECT
public:
    explicit TFrmIdentityDetail(TQlFormServices services, QWidget* parent = nullptr);
    ~TFrmIdentityDetail() override;

    TQlEdit *edtName = nullptr, *edtEmail = nullptr;
    TQlEdit *edtSex = nullptr, *edtBirthDate = nullptr, *edtOccupation = nullptr, *edtCompany = nullptr,
            *edtDepartment = nullptr, *edtJobTitle = nullptr;
    TQlEdit *edtAddress = nullptr, *edtCity = nullptr, *edtState = nullptr, *edtCountry = nullptr,
            *edtZip = nullptr;
    TQlEdit *edtDefaultPhone = nullptr, *edtHomePhone = nullptr, *edtCellPhone = nullptr,
            *edtBusinessPhone = nullptr;
    TQlEdit *edtUsername = nullptr, *edtReminderQuestion = nullptr, *edtReminderAnswer = nullptr,
            *edtWebsite = nullptr, *edtICQ = nullptr, *edtSkype = nullptr, *edtAIM = nullptr,
            *edtYahoo = nullptr, *edtMSN = nullptr, *edtForumSignature = nullptr;
    QLabel* lblAttachments = nullptr;
    QLabel* lblCreated = nullptr;
    QLabel* lblModified = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;

    static constexpr int kDesignHeight = 946;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TRow {
        QLabel* caption;  // a section caption spans the row; else the edit's label
        TQlEdit* edit;    // none for a section caption
        int top;
    };
    void AddSection(const QString& caption, int& y);
    TQlEdit* AddRow(const QString& label, const char* name, int& y);
    void Relayout();
    void Clear();

    std::vector<TRow> m_rows;
    TQlCountryList m_countries;
};

// Edits an identity; also the dialog of a new one. Two columns of group boxes
// in a scroll box that share the width of the dialog.
class TFrmIdentityEdit : public TFrmEditBase {
    Q_OBJECT
public:
    explicit TFrmIdentityEdit(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmIdentityEdit() override;

    QScrollArea* SB = nullptr;
    QGroupBox *gbIdentification = nullptr, *gbAddress = nullptr, *gbPhone = nullptr, *gbDetails = nullptr;

    TQlEdit *edtFirstName = nullptr, *edtInitial = nullptr, *edtLastName = nullptr;
    QComboBox* cboSex = nullptr;
    TQlEdit* edtBirthDay = nullptr;
    QComboBox* cboBirthMonth = nullptr;
    TQlEdit* edtBirthYear = nullptr;
    TQlEdit *edtOccupation = nullptr, *edtCompany = nullptr, *edtDepartment = nullptr, *edtJobTitle = nullptr;

    QComboBox* cboCountry = nullptr;
    TQlEdit *edtState = nullptr, *edtAddress1 = nullptr, *edtAddress2 = nullptr, *edtCity = nullptr,
            *edtZip = nullptr;

    // Country code, area code, exchange and local number of each phone.
    using TPhoneEdits = std::array<TQlEdit*, 4>;
    TPhoneEdits edtDefaultPhone{}, edtHomePhone{}, edtCellPhone{}, edtBusinessPhone{};

    TQlEdit *edtUsername = nullptr, *edtReminderQuestion = nullptr, *edtReminderAnswer = nullptr,
            *edtEmail = nullptr, *edtWebsite = nullptr, *edtICQ = nullptr, *edtSkype = nullptr,
            *edtAIM = nullptr, *edtYahoo = nullptr, *edtMSN = nullptr, *edtForumSignature = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;
    // Writes, within one update, every value that differs from the item's:
    // a dialog opened and closed with OK changes no member. A birth date that
    // is no date keeps the stored one; no sex or country selected keeps the
    // stored one.
    void SaveItem() override;

    // Lays the group boxes out in two equal columns in the scroll box's width,
    // leaving room for its vertical scroll bar when one is needed.
    void ArrangeColumns();

    static constexpr int kClientWidth = 768;
    static constexpr int kClientHeight = 586;
    static constexpr int kMinWidth = 640;
    // Below the item's picture (91 px high), which would be cut by the fields otherwise.
    static constexpr int kScrollTop = 95;
    static constexpr int kGroupWidth = 368;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceTitleAndScrollBox();
    int m_scrollBottomGap = 0;  // from the scroll box's bottom to the dialog's

    // One value of the identity: how the dialog shows it and how it is stored.
    struct TBinding {
        std::function<void(const TQlIdentity&)> load;
        std::function<void(TQlIdentity&)> save;
    };
    void BuildBindings();
    void ClearControls();

    std::vector<TBinding> m_bindings;  // in the order values are stored
    TQlCountryList m_countries;
};

// Asks for a new identity in the folder (empty for none) and stores it.
// Returns its uuid, or empty when the user cancelled.
std::string NewIdentity(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                        TQlCategories& categories, const std::string& folderUuid);

}  // namespace quillet
