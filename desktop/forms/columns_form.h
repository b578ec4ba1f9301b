#pragma once

#include <QDialog>
#include <QStringList>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {

// The roles a column of a delimited text file can play in the import; each
// list's "tag" property holds its role.
enum TColumnRole : int {
    kColumnTitle = 1,
    kColumnUserName = 2,
    kColumnPassword = 3,
    kColumnLocation = 4,
    kColumnDescription = 5,
    kColumnUserNameFieldName = 6,
    kColumnPasswordFieldName = 7,
};
constexpr int kColumnRoleCount = 7;

// Which column of the file plays which role. A column plays at most one role
// (names compared ignoring case); OK needs a title and a user name or password.
class TFrmColumns : public QDialog {
    Q_OBJECT
public:
    explicit TFrmColumns(QWidget* owner = nullptr);

    // Fills every list with the file's column names, none selected.
    void SetColumnNames(const QStringList& names);
    // The column (index into the names) chosen for the role; -1 for none.
    int GetColumn(int role) const;
    // True with the folder name separator when the file's folder names hold one.
    bool GetSeparator(QString& separator) const;

private:
    QComboBox* List(int role) const { return m_lists[role - 1]; }
    void ListChanged(QComboBox* changed);
    void SeparatorToggled(bool on);

    std::array<QComboBox*, kColumnRoleCount> m_lists{};
    QLabel* m_imgCropped;
    QCheckBox* m_chkSeparator;
    QLineEdit* m_edtSeparator;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
};

}  // namespace quillet
