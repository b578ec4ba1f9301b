/*
 * Builds and shows the error box. SetUpErrorBox gives it its caption, header and error mark, and
 * the constructor adds the selectable text and the OK button. FitToText sizes everything to the
 * text each time the box goes from hidden to shown. ShowError runs the box modally without a
 * parent and afterwards hands the keyboard back to the window that was active before. The
 * wrong-password helpers only build a heading and text for such a box.
 */
#include "widgets/error_dlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "widgets/desktop_app.h"
#include "widgets/desktop_pictures.h"
#include "widgets/dialog_header.h"
#include "widgets/message_beep.h"

namespace quillet {

namespace {
constexpr int kTextLeft = 16;
constexpr int kTextTop = 80;
}  // namespace

TQlDialogHeader* SetUpErrorBox(QDialog& dialog, QLabel*& imgErr) {
    dialog.setWindowTitle(QObject::tr("Error"));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* header = new TQlDialogHeader(&dialog);
    header->Caption()->setText(QStringLiteral("Quillet ") + QObject::tr("has encountered a problem."));
    // The mark is a child of the header's background. At 36,36 and 14 pixels square it covers the
    // lower right corner of the 32-pixel icon at 16,16, and raise keeps it above the icon.
    imgErr = new QLabel(header->Icon()->parentWidget());
    imgErr->setObjectName("imgErr");
    imgErr->setPixmap(ErrorSmallPicture());
    imgErr->setGeometry(36, 36, 14, 14);
    imgErr->raise();
    return header;
}

TFrmErrorDlg::TFrmErrorDlg(IQlBeep& beep, QWidget* parent) : QDialog(parent), m_beep(beep) {
    m_header = SetUpErrorBox(*this, m_imgErr);

    m_lblError = new QLabel(this);
    m_lblError->setObjectName("lblError");
    m_lblError->setTextFormat(Qt::PlainText);
    m_lblError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_btnOK = new QPushButton(tr("OK"), this);
    m_btnOK->setObjectName("btnOK");
    m_btnOK->setDefault(true);
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    resize(415, 230);
}

void TFrmErrorDlg::SetErrorText(const QString& text) {
    m_lblError->setText(text);
}

void TFrmErrorDlg::SetHeading(const QString& heading) {
    m_header->Caption()->setText(heading);
}

void TFrmErrorDlg::FitToText() {
    const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
    // The room is the screen's free width less 40, or 1000 pixels when there is no screen at all.
    const int widest = scr ? scr->availableGeometry().width() - 40 : 1000;
    m_lblError->setWordWrap(false);
    QSize text = m_lblError->sizeHint();
    // The unwrapped width comes first: text 500 pixels wide gives 532, unless the header's caption
    // needs more.
    int width = std::max(text.width() + 2 * kTextLeft, m_header->NeededWidth());
    if (width > widest) {
        // A line wider than the screen (a deep path, say) wraps instead.
        width = widest;
        m_lblError->setWordWrap(true);
        text = QSize(width - 2 * kTextLeft, m_lblError->heightForWidth(width - 2 * kTextLeft));
    }
    m_lblError->setGeometry(kTextLeft, kTextTop, text.width(), text.height());
    const QSize button = m_btnOK->sizeHint().expandedTo(QSize(75, 25));
    // Example: 30 pixels of text and a 25-pixel button give 80 + 30 + 25 + 24 = 159, with the
    // button 12 pixels in from the right and bottom edges.
    const int height = kTextTop + text.height() + button.height() + 24;
    m_btnOK->setGeometry(width - 12 - button.width(), height - 12 - button.height(), button.width(),
                         button.height());
    m_header->SetWidth(width);
    setFixedSize(width, height);
}

void TFrmErrorDlg::setVisible(bool visible) {
    // Only the change from hidden to shown fits and beeps. Showing a box that is already visible,
    // or hiding it, does neither.
    const bool showing = visible && !isVisible();
    // Sized before the dialog places itself, so it is centred at its real size.
    if (showing)
        FitToText();
    QDialog::setVisible(visible);
    if (showing)
        m_beep.Beep(TBeepType::Error);
}

void ShowError(IQlBeep& beep, const QString& text) {
    ShowError(beep, text, QString());
}

void ShowError(IQlBeep& beep, const QString& text, const QString& heading) {
    // Not owned by a window that may go away meanwhile; the window that had the
    // keyboard gets it back, also after a mistyped password, so typing goes on there.
    QWidget* opener = QApplication::activeWindow();
    // The application's event filter hands the keyboard back only for dialogs with a parent, so
    // for this unowned box ReturnKeyboardTo below does it.
    TFrmErrorDlg dlg(beep, nullptr);
    if (!heading.isEmpty())
        dlg.SetHeading(heading);
    dlg.SetErrorText(text);
    dlg.exec();
    ReturnKeyboardTo(opener);
}

QString WrongPasswordHeading() {
    return QObject::tr("The master password is not correct.");
}

QString WrongPasswordText(const QString& vaultName) {
    return QStringLiteral(
               "Unable to unlock %1.\n\nYour %1 could not be unlocked with the password you "
               "provided. Please verify the password and try again.")
        .arg(vaultName);
}

}  // namespace quillet
