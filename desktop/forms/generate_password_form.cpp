#include "desktop/forms/generate_password_form.h"

#include <QPushButton>
#include <QResizeEvent>

#include "vault/app/settings.h"
#include "widgets/random_password_frame.h"

namespace quillet {
namespace {

constexpr int kGeneratorClientWidth = 384;
constexpr int kGeneratorClientHeight = 264;
constexpr int kButtonsFromBottom = 33;  // the buttons stay at the bottom as the frame folds
constexpr int kButtonStrip = kGeneratorClientHeight - 225;  // below the frame

}  // namespace

TFrmGeneratePassword::TFrmGeneratePassword(TQlFormServices services, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FrmGeneratePassword"));
    setWindowTitle(QStringLiteral("Generate Password"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);

    FrmRandomPassword = new TFrmRandomPassword(services.Settings, services.Clipboard, this);
    FrmRandomPassword->move(0, 0);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->resize(75, 25);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->resize(75, 25);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(kGeneratorClientWidth, kGeneratorClientHeight);

    // The dialog is as high as the frame, which folds and unfolds, and its buttons.
    connect(FrmRandomPassword, &TFrmRandomPassword::AdvancedToggled, this,
            [this] { setFixedSize(kGeneratorClientWidth, FrmRandomPassword->height() + kButtonStrip); });

    FrmRandomPassword->Generate(this);
    FrmRandomPassword->btnAdvanced->SetCollapsed(!services.Settings.Get(setting::AdvancedOpts));
}

void TFrmGeneratePassword::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int top = height() - kButtonsFromBottom;
    btnOK->move(width() - 8 - 75 - 6 - 75, top);
    btnCancel->move(width() - 8 - 75, top);
}

}  // namespace quillet
