#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/forms/attachment_list.h"
#include "desktop/forms/detail_base.h"
#include "desktop/forms/edit_base.h"
#include "desktop/forms/form_services.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillet {

class TFrmGeneratePassword;
class TFrmProgressDlg;
class TKeychain;
class TQlCategories;
class TQlCreateThumb;
class TQlEdit;
class TQlField;
class TQlLabel;
class TQlLogin;
class TQlTntEdit;

// The listed names of field kinds (0-8) and designations (0-2).
QString LoginFieldTypeName(std::uint8_t kind);
QString LoginDesignationName(std::uint8_t designation);

// The read-only view of a login: address, user name and password with copy and
// Auto-Type buttons, notes, attachments, the iPhone level, and below them every
// form field and the old passwords when the login has them.
class TFrmLoginDetail : public TFrmAttachmentDetail {
    Q_OBJECT
public:
    explicit TFrmLoginDetail(TQlFormServices services, QWidget* parent = nullptr);
    ~TFrmLoginDetail() override;

    QLabel* lblLocation = nullptr;
    TQlLabel* lblLocationValue = nullptr;
    QLabel* lblUserName = nullptr;
    TQlTntEdit* edtUserName = nullptr;
    QToolButton* btnUserName = nullptr;
    QToolButton* btnAutoTypeUserName = nullptr;
    QLabel* lblPassword = nullptr;
    TQlTntEdit* edtPassword = nullptr;
    QToolButton* btnPassword = nullptr;
    QToolButton* btnAutoTypePassword = nullptr;
    QLabel* lblNotes = nullptr;
    QPlainTextEdit* edtNotes = nullptr;
    QLabel* lblAttachments = nullptr;
    QLabel* lblSecurity = nullptr;
    TQlTntEdit* edtSecurity = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;

    TQlLogin* Login() const { return m_login; }
    // The tag of the rows made for each item; the designed controls have 0.
    static int Tag(const QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FreeRows();
    int AddSectionHead(const QString& caption, int y);
    QLabel* AddNameLabel(const QString& name, int y);
    TQlTntEdit* AddValueEdit(const QString& value, bool secret, int y);
    void TypeInto(TQlEdit* edit, const QString& what);
    void PlaceColumns();

    TQlLogin* m_login = nullptr;

private:
    TQlFormServices m_services;
};

// The dialog of one web-form field of a login.
class TFrmLoginField : public QDialog {
    Q_OBJECT
public:
    explicit TFrmLoginField(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmLoginField() override;

    TQlTntEdit* edtName = nullptr;
    TQlTntEdit* edtValue = nullptr;
    QPushButton* btnGenerate = nullptr;
    QComboBox* cboType = nullptr;
    QComboBox* cboDesignation = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // False when no field was given (the dialog keeps its defaults).
    bool LoadField(const TQlField* field);
    void SaveField(TQlField& field) const;
    void UpdateButtons();
    // A password value shows bullets while concealed (from the start, as the
    // ConcealPasswords setting says); what the person types shows.
    void SetConcealed(bool concealed);

private:
    void GenerateClick();

private:
    TQlFormServices m_services;
};

// The edit dialog of a login.
class TFrmLoginEdit : public TFrmEditBase {
    Q_OBJECT
public:
    explicit TFrmLoginEdit(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmLoginEdit() override;

    QLabel* lblLocation = nullptr;
    TQlTntEdit* edtLocation = nullptr;
    QPushButton* btnDeleteThumb = nullptr;
    QPushButton* btnDownloadThumb = nullptr;
    QLabel* lblNotes = nullptr;
    QPlainTextEdit* edtNotes = nullptr;
    QLabel* lblScope = nullptr;
    QCheckBox* chkDisplay = nullptr;
    QLabel* lblAutoSubmit = nullptr;
    QComboBox* cboAutoSubmit = nullptr;
    QLabel* lblSecurity = nullptr;
    QComboBox* cboSecurity = nullptr;
    QTreeWidget* lvFields = nullptr;
    QToolButton* btnAdd = nullptr;
    QToolButton* btnDelete = nullptr;
    QMenu* pmDesignation = nullptr;

    void LoadItem(TQlItem* item) override;
    void SaveItem() override;
    void UpdateButtons() override;
    TItemClassTest ItemClass() const override;

    void FillFields(const TQlField* select);
    void EditField(QTreeWidgetItem* row);
    bool ThumbExists() const;
    void AddClick();
    void DeleteClick();
    void DeleteThumbClick();
    void DownloadThumbClick();
    // Gives the selected row's field the designation (0-2); another field
    // holding the same one gives it up.
    void SetDesignation(std::uint8_t designation);

    // The rectangle of a cell of the list, in viewport coordinates.
    QRect CellRect(QTreeWidgetItem* row, int column) const;
    TFrmProgressDlg* DownloadProgress() const { return m_progress.get(); }
    bool Downloading() const { return !m_thumb.isNull(); }
    TQlCreateThumb* Download() const;  // the running download, if any

protected:
    // OK saves at once: a failed save keeps the dialog open with the edit.
    void accept() override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TQlLogin* EditedLogin() const;
    std::string ThumbFile() const;
    void RefreshRow(QTreeWidgetItem* row);
    void DesignationChosen(QAction* action);
    void DownloadDone(bool stored);
    void CancelDownload();

    bool m_updating = false;
    QPointer<TQlCreateThumb> m_thumb;
    QString m_thumbSite;  // the address the running download was started for
    bool m_thumbCancelled = false;
    std::unique_ptr<TFrmProgressDlg> m_progress;

private:
    TQlFormServices m_services;
};

// The dialog for a new login: the user name and a generated password first.
class TFrmLoginNew : public TFrmEditBase {
    Q_OBJECT
public:
    explicit TFrmLoginNew(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmLoginNew() override;

    QLabel* lblUserName = nullptr;
    TQlTntEdit* edtUserName = nullptr;
    QToolButton* btnCopyUserName = nullptr;
    QLabel* lblPassword = nullptr;
    TQlTntEdit* edtPassword = nullptr;
    QToolButton* btnCopyPassword = nullptr;
    QPushButton* btnGenerate = nullptr;
    QLabel* lblLocation = nullptr;
    TQlTntEdit* edtLocation = nullptr;
    QLabel* lblNotes = nullptr;
    QPlainTextEdit* edtNotes = nullptr;

    void LoadItem(TQlItem* item) override;
    void SaveItem() override;
    TItemClassTest ItemClass() const override;

    void GenerateClick();
    TFrmGeneratePassword* Generator() const { return m_generator; }

protected:
    // OK saves at once: a failed save keeps the dialog open with the entries.
    void accept() override;

private:
    TFrmGeneratePassword* m_generator = nullptr;  // made on first use, a child

private:
    TQlFormServices m_services;
};

// Asks for a new login in the folder (empty for none) and stores it: the new
// item's uuid, or empty when the user cancelled (nothing is left behind then).
// A save that fails is told and the dialog shown again with the entries. Raises
// EQuillet with the reason when the new item cannot be made.
std::string NewLogin(TQlFormServices services, QWidget* owner, TKeychain& keychain, TQlCategories& categories,
                     const std::string& folderUuid);

}  // namespace quillet
