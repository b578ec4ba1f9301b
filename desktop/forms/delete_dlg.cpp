#include "desktop/forms/delete_dlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_app.h"
#include "widgets/dialog_header.h"
#include "widgets/message_beep.h"

namespace quillet {

namespace {
constexpr int kDesignWidth = 377;
constexpr int kMargin = 16;
}  // namespace

TFrmDeleteDlg::TFrmDeleteDlg(IQlBeep& beep, QWidget* parent) : QDialog(parent), m_beep(beep) {
    setWindowTitle(tr("Confirmation"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    m_header = new TQlDialogHeader(this);
    m_lblQuestion = new QLabel(tr("What would you like to do with the items in this folder?"), this);
    m_lblQuestion->setObjectName("lblQuestion");
    m_lblQuestion->setTextFormat(Qt::PlainText);
    m_btnSendToTrash = new QPushButton(tr("Send items to Trash"), this);
    m_btnSendToTrash->setObjectName("btnSendToTrash");
    m_btnMoveToUnassigned = new QPushButton(tr("Move items to Unassigned"), this);
    m_btnMoveToUnassigned->setObjectName("btnMoveToUnassigned");
    m_btnCancel = new QPushButton(tr("Cancel"), this);
    m_btnCancel->setObjectName("btnCancel");
    // Nothing is deleted by pressing Enter.
    for (QPushButton* button : {m_btnSendToTrash, m_btnMoveToUnassigned, m_btnCancel})
        button->setAutoDefault(false);
    connect(m_btnSendToTrash, &QPushButton::clicked, this, [this] { Choose(kFolderDeleteToTrash); });
    connect(m_btnMoveToUnassigned, &QPushButton::clicked, this,
            [this] { Choose(kFolderDeleteToUnassigned); });
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(kDesignWidth, 153);
}

void TFrmDeleteDlg::SetFolderName(const QString& name) {
    // Plain text: an ampersand in the name shows as written.
    m_header->Caption()->setText(tr("%1 will be permanently deleted.").arg(name));
}

void TFrmDeleteDlg::Choose(int choice) {
    m_choice = choice;
    done(mrOk);
}

void TFrmDeleteDlg::FitToText() {
    const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
    const int widest = scr ? scr->availableGeometry().width() - 40 : 1000;
    int buttonsWidth = 0;
    int buttonHeight = 25;
    for (QPushButton* button : {m_btnSendToTrash, m_btnMoveToUnassigned, m_btnCancel}) {
        const QSize hint = button->sizeHint().expandedTo(QSize(75, 25));
        buttonsWidth += hint.width() + 8;
        buttonHeight = std::max(buttonHeight, hint.height());
    }
    const int width =
        std::min(widest, std::max({kDesignWidth, m_header->NeededWidth(), buttonsWidth + kMargin,
                                   m_lblQuestion->sizeHint().width() + 2 * kMargin}));
    m_header->SetWidth(width);
    const QSize question = m_lblQuestion->sizeHint();
    const int questionTop = TQlDialogHeader::kHeight + 14;
    m_lblQuestion->setGeometry(kMargin, questionTop, width - 2 * kMargin, question.height());
    const int buttonsTop = questionTop + question.height() + 20;
    int right = width - 12;
    for (QPushButton* button : {m_btnCancel, m_btnMoveToUnassigned, m_btnSendToTrash}) {
        const int w = button->sizeHint().expandedTo(QSize(75, 25)).width();
        button->setGeometry(right - w, buttonsTop, w, buttonHeight);
        right -= w + 8;
    }
    setFixedSize(width, buttonsTop + buttonHeight + 12);
}

void TFrmDeleteDlg::setVisible(bool visible) {
    const bool showing = visible && !isVisible();
    if (showing)
        FitToText();
    QDialog::setVisible(visible);
    if (showing)
        m_beep.Beep(TBeepType::Question);
}

int AskFolderDelete(IQlBeep& beep, const QString& folderName) {
    QWidget* opener = QApplication::activeWindow();
    TFrmDeleteDlg dlg(beep, nullptr);
    dlg.SetFolderName(folderName);
    dlg.exec();
    ReturnKeyboardTo(opener);
    return dlg.Choice();
}

}  // namespace quillet
