#include "vault/ui/progress_dlg_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "vault/ui/cursors.h"

namespace quillet {
namespace {

constexpr int kClientWidth = 474;
constexpr int kClientHeight = 45;

}  // namespace

TFrmProgressDlg::TFrmProgressDlg(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FrmProgressDlg"));
    setWindowTitle(QStringLiteral("Quillet"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(kClientWidth, kClientHeight);

    lblMsg = new QLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setGeometry(8, 16, 458, 13);
    lblMsg->setAlignment(Qt::AlignCenter);
}

TFrmProgressDlg::~TFrmProgressDlg() = default;

void TFrmProgressDlg::AddCancelButton() {
    btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->resize(75, 25);
    btnCancel->move((width() - btnCancel->width()) / 2, height());
    btnCancel->setDefault(true);
    btnCancel->setAutoDefault(true);
    setFixedSize(width(), btnCancel->geometry().bottom() + 1 + 16);
    connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
}

void TFrmProgressDlg::CancelClick() {
    Cancelled = true;
    if (OnCancel)
        OnCancel(btnCancel);
}

void TFrmProgressDlg::reject() {
    if (btnCancel)
        btnCancel->click();
}

void TFrmProgressDlg::closeEvent(QCloseEvent* event) {
    // There is no close button; the owner frees the dialog when the operation ends.
    event->ignore();
}

std::unique_ptr<TFrmProgressDlg> ShowProgress(QWidget* owner, const QString& message, bool withCancel) {
    auto dlg = std::make_unique<TFrmProgressDlg>(owner);
    dlg->lblMsg->setText(message);
    if (withCancel)
        dlg->AddCancelButton();
    if (owner) {
        const QRect area = owner->window()->frameGeometry();
        dlg->move(area.center() - QPoint(dlg->width() / 2, dlg->height() / 2));
    }
    dlg->show();
    dlg->repaint();
    // The operation that follows keeps the event loop waiting: let the window appear now.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!withCancel)
        dlg->m_busyCursor = std::make_unique<TBusyCursor>();
    return dlg;
}

bool SetProgressMessage(TFrmProgressDlg* dlg, const QString& message) {
    if (!dlg)
        return false;
    dlg->lblMsg->setText(message);
    dlg->lblMsg->repaint();
    return true;
}

}  // namespace quillet
