#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QPointer>

#include <string>

#include "desktop/field_editors.h"
#include "desktop/forms/attachment_list.h"
#include "desktop/forms/edit_base.h"
#include "desktop/forms/form_services.h"
#include "widgets/speed_button.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillet {

class TDataType;
class TDataTypes;
class TKeychain;
class TQlCategories;
class TQlTntEdit;

// Chooses the template of a new wallet or account item: templates grouped in a
// tree, the description of the selected one below it.
class TFrmWalletItemAdd : public QDialog {
    Q_OBJECT
public:
    // The list is not owned and must outlive the dialog.
    // picture: the category's own picture resource ("Wallet", "Accounts").
    TFrmWalletItemAdd(QWidget* owner, const QString& categoryCaption, const TDataTypes& dataTypes,
                      const QString& picture = QStringLiteral("Wallet"));
    ~TFrmWalletItemAdd() override;

    QLabel* imgSmallTux = nullptr;
    QLabel* lblTitle1 = nullptr;
    QLabel* lblTitle2 = nullptr;
    QTreeWidget* TV = nullptr;
    QLabel* lblDescription = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnCancel = nullptr;

    // The template of the selected node; none for nothing or a group.
    const TDataType* SelectedDataType() const;

    static constexpr int kClientWidth = 320;
    static constexpr int kClientHeight = 332;

private:
    void FillTree();
    void FitListToKinds();
    void SelectionChanged();
    void UpdateButtons();
    int NodeData(const QTreeWidgetItem* node) const;

    const TDataTypes& m_dataTypes;
};

// A template section in the edit dialog. With a caption, a click on its header
// strip folds or unfolds it.
class TWalletGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TWalletGroupBox(QWidget* parent = nullptr);

    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }
    // None for a section without a caption.
    TQlSpeedButton* CollapseButton() const { return m_collapse; }
    void SetCollapseButton(TQlSpeedButton* button) { m_collapse = button; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_tag = 0;
    QPointer<TQlSpeedButton> m_collapse;
};

// Edits a wallet, account or software item: title, notes, scope (credit cards
// only), security, and one box of field editors per section of its template.
// Also the dialog of a new item.
class TFrmWalletItemEdit : public TFrmEditBase {
    Q_OBJECT
public:
    explicit TFrmWalletItemEdit(TQlFormServices services, QWidget* owner = nullptr);
    ~TFrmWalletItemEdit() override;

    QPushButton* btnDeleteThumb = nullptr;
    QPushButton* btnSelectThumb = nullptr;
    QLabel* lblNote = nullptr;
    QPlainTextEdit* edtNote = nullptr;
    QLabel* lblScope = nullptr;
    QCheckBox* chkDisplay = nullptr;
    QLabel* lblSecurity = nullptr;
    QComboBox* cboSecurity = nullptr;

    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;
    void SaveItem() override;

    // The field editors of the item loaded last, valid until the next load.
    const TQlControls& Editors() const { return m_editors; }
    std::vector<TWalletGroupBox*> GroupBoxes() const;

    // The software item's icon file; empty without a software item.
    std::string ThumbPath() const;
    // Deletes the icon (and its marker) of the software item.
    void DeleteThumb();
    // Makes the icon from a file: an executable's own icon, or the icon of
    // the file's type. Errors leave the stored icon as it was and raise.
    void SelectThumbFrom(const QString& path);

    // Folds the last unfolded sections, one at a time from the bottom, until
    // the dialog is no taller than the height or nothing is left to fold;
    // the section of keep (the one the person just opened) stays open.
    void FitToHeight(int available, const TQlSpeedButton* keep = nullptr);

    static constexpr int kClientWidth = 433;

private:
    void LayoutFixedControls();
    void FitToScreen(const TQlSpeedButton* keep = nullptr);
    void SelectThumb();

    TQlFormServices m_services;
    TQlControls m_editors;
    bool m_software = false;
    bool m_creditCard = false;
};

// A wallet, account or software item in the item pane: the disclosed and unnamed sections
// of its template, notes, attachments, security and times.
class TFrmWalletItemDetail : public TFrmAttachmentDetail {
    Q_OBJECT
public:
    explicit TFrmWalletItemDetail(TQlFormServices services, QWidget* parent = nullptr);
    ~TFrmWalletItemDetail() override;

    QLabel* lblNote = nullptr;
    QPlainTextEdit* edtNote = nullptr;
    QLabel* lblAttachments = nullptr;
    QLabel* lblSecurity = nullptr;
    TQlTntEdit* edtSecurity = nullptr;
    QLabel* lblCreated = nullptr;
    QLabel* lblModified = nullptr;

    bool ImagePerItem() const override { return true; }
    void LoadItem(TQlItem* item) override;
    TItemClassTest ItemClass() const override;

    const TQlControls& Editors() const { return m_editors; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();

    TQlControls m_editors;
    int m_editorsBottom = 42;
    bool m_layingOut = false;

private:
    TQlFormServices m_services;
};

// The main window's commands: choose a template (wallet and account items),
// then edit the new item. Each returns the new item's uuid, empty on Cancel.
std::string NewWalletItem(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                          TQlCategories& categories, const std::string& folderUuid);
std::string NewAccountItem(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                           TQlCategories& categories, const std::string& folderUuid);
std::string NewSoftwareItem(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                            TQlCategories& categories, const std::string& folderUuid);

}  // namespace quillet
