#pragma once

#include <functional>
#include <memory>

#include <QDialog>

class QLabel;
class QPushButton;

namespace quillet {

class TBusyCursor;

// A small window that asks the user to wait, optionally with a Cancel button that the
// long operation polls through Cancelled.
class TFrmProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFrmProgressDlg(QWidget* owner);
    ~TFrmProgressDlg() override;

    QLabel* lblMsg = nullptr;
    QPushButton* btnCancel = nullptr;  // only with Cancel

    bool Cancelled = false;
    std::function<void(QObject* sender)> OnCancel;

protected:
    void reject() override;  // Escape: the Cancel button when there is one, else nothing
    void closeEvent(QCloseEvent* event) override;

private:
    friend std::unique_ptr<TFrmProgressDlg> ShowProgress(QWidget*, const QString&, bool);
    void AddCancelButton();
    void CancelClick();

    std::unique_ptr<TBusyCursor> m_busyCursor;  // without Cancel: while the dialog lives
};

// Shows the dialog modelessly over the owner. The caller frees it when the operation ends,
// before the owner goes away. Without Cancel the busy cursor shows while it lives.
std::unique_ptr<TFrmProgressDlg> ShowProgress(QWidget* owner, const QString& message, bool withCancel);

// False when there is no dialog.
bool SetProgressMessage(TFrmProgressDlg* dlg, const QString& message);

}  // namespace quillet
