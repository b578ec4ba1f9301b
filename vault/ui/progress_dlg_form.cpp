#include "vault/ui/progress_dlg_form.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "vault/ui/cursors.h"

namespace quillet {
namespace {

constexpr int kClientWidth = 474;
constexpr int kClientHeight = 45;
// How long a window manager may take to show the window before the work goes on without it.
constexpr int kShowWaitMs = 2000;

// Ends the wait once the window is on screen, so it can be painted.
class TExposedWatch : public QObject {
public:
    TExposedWatch(QWindow& window, QEventLoop& loop) : m_window(window), m_loop(loop) {
        m_window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Expose)
            QTimer::singleShot(0, &m_loop, [this] {
                if (m_window.isExposed())
                    m_loop.quit();
            });
        return false;
    }

private:
    QWindow& m_window;
    QEventLoop& m_loop;
};

// The work that follows keeps the event loop waiting, so a window not yet on
// screen would stay an empty frame until it ends: wait (not for long, and
// with the person's input held back) until the window manager shows it.
void WaitUntilOnScreen(QWidget& dialog) {
    QWindow* window = dialog.windowHandle();
    if (!window || window->isExposed())
        return;
    QEventLoop loop;
    TExposedWatch watch(*window, loop);
    QTimer::singleShot(kShowWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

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
    WaitUntilOnScreen(*dlg);
    dlg->repaint();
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
