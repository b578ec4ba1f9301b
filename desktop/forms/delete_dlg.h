#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace quillet {

class IQlBeep;
class TQlDialogHeader;

// What becomes of a deleted folder's items.
enum TFolderDeleteChoice : int {
    kFolderDeleteCancel = 0,
    kFolderDeleteToTrash = 1,
    kFolderDeleteToUnassigned = 2,
};

// "<folder> will be permanently deleted." with the choice of sending its items
// to the Trash or moving them to Unassigned.
class TFrmDeleteDlg : public QDialog {
    Q_OBJECT
public:
    // beep: the question sound it makes when it shows.
    explicit TFrmDeleteDlg(IQlBeep& beep, QWidget* parent = nullptr);

    void SetFolderName(const QString& name);
    int Choice() const { return m_choice; }
    void setVisible(bool visible) override;

private:
    void Choose(int choice);
    void FitToText();

    IQlBeep& m_beep;
    TQlDialogHeader* m_header;
    QLabel* m_lblQuestion;
    QPushButton* m_btnSendToTrash;
    QPushButton* m_btnMoveToUnassigned;
    QPushButton* m_btnCancel;
    int m_choice = kFolderDeleteCancel;
};

// Asks what to do with the items of the folder about to be deleted: 0 cancel,
// 1 send them to the Trash, 2 move them to Unassigned.
int AskFolderDelete(IQlBeep& beep, const QString& folderName);

}  // namespace quillet
