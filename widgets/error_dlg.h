#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace quillet {

class IQlBeep;
class TQlDialogHeader;

// The error box: "Quillet has encountered a problem." over the error text,
// shown as plain text. Fits itself to the text when shown, up to the screen's
// width (longer lines wrap), and makes the error sound on the beep given.
class TFrmErrorDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFrmErrorDlg(IQlBeep& beep, QWidget* parent = nullptr);

    void SetErrorText(const QString& text);
    // A heading of its own in place of "Quillet has encountered a problem.",
    // where the trouble is known (a mistyped password is no problem of Quillet's).
    void SetHeading(const QString& heading);
    void setVisible(bool visible) override;

private:
    void FitToText();

    IQlBeep& m_beep;
    TQlDialogHeader* m_header;
    QLabel* m_imgErr;
    QLabel* m_lblError;
    QPushButton* m_btnOK;
};

// Shows the error box modally, owned by no window (so it stays up whatever
// window goes away), and waits until it is closed.
void ShowError(IQlBeep& beep, const QString& text);
// The same under its own heading (none: the usual one).
void ShowError(IQlBeep& beep, const QString& text, const QString& heading);

// The heading and text of the box that says a master password was mistyped.
QString WrongPasswordHeading();
QString WrongPasswordText(const QString& vaultName);

// What the error boxes share: the caption "Error" above everything else, and
// the header "Quillet has encountered a problem." with the error mark on the
// program's icon. The header and the mark are returned.
TQlDialogHeader* SetUpErrorBox(QDialog& dialog, QLabel*& imgErr);

}  // namespace quillet
