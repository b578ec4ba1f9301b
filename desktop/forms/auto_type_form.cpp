#include "desktop/forms/auto_type_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace quillet {

TFrmAutoType::TFrmAutoType(QWidget* owner)
    : QDialog(owner),
      m_imgIcon(new QLabel(this)),
      m_lblMsg(new QLabel(this)),
      m_cboWindowText(new QComboBox(this)),
      m_chkAgain(new QCheckBox(tr("&Don't show this message again"), this)),
      m_btnOK(new QPushButton(tr("OK"), this)),
      m_btnCancel(new QPushButton(tr("Cancel"), this)) {
    setObjectName("frmAutoType");
    setWindowTitle(tr("Auto-Type"));
    m_imgIcon->setObjectName("imgIcon");
    m_lblMsg->setObjectName("lblMsg");
    m_cboWindowText->setObjectName("cboWindowText");
    m_chkAgain->setObjectName("chkAgain");
    m_btnOK->setObjectName("btnOK");
    m_btnCancel->setObjectName("btnCancel");

    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    m_imgIcon->setPixmap(icon.pixmap(32, 32));
    m_imgIcon->setAlignment(Qt::AlignTop);
    m_lblMsg->setTextFormat(Qt::PlainText);
    m_lblMsg->setWordWrap(true);
    m_cboWindowText->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cboWindowText->setMinimumContentsLength(40);
    m_btnOK->setDefault(true);

    auto* text = new QVBoxLayout;
    text->addWidget(m_lblMsg);
    text->addWidget(m_cboWindowText);
    text->addWidget(m_chkAgain);
    auto* top = new QHBoxLayout;
    top->addWidget(m_imgIcon);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOK);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog border

    connect(m_btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    SetWhat(QString());
}

void TFrmAutoType::SetWhat(const QString& what) {
    m_lblMsg->setText(tr("Auto-Type will enter your %1 into the following window:").arg(what));
}

void TFrmAutoType::AddWindow(const QString& title, TWindowHandle handle) {
    m_cboWindowText->addItem(title, QVariant::fromValue<qulonglong>(handle));
}

void TFrmAutoType::SelectWindow(TWindowHandle handle) {
    m_cboWindowText->setCurrentIndex(m_cboWindowText->findData(QVariant::fromValue<qulonglong>(handle)));
}

TWindowHandle TFrmAutoType::SelectedWindow() const {
    return m_cboWindowText->currentIndex() < 0 ? 0 : m_cboWindowText->currentData().toULongLong();
}

bool TFrmAutoType::DontShowAgain() const {
    return m_chkAgain->isChecked();
}

}  // namespace quillet
