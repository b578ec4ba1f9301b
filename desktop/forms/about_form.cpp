#include "desktop/forms/about_form.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "vault/files/tw_file_version.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"

namespace quillet {

namespace {
constexpr int kWidth = 400;
constexpr int kHeight = 249;
}  // namespace

QPixmap TFrmAbout::Picture(const QFont& font) {
    QPixmap picture = WelcomePicture();
    if (picture.isNull()) {
        picture = QPixmap(kWidth, kHeight);
        picture.fill(QColor(64, 42, 30));
    }
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect area = picture.rect();
    painter.drawText(area.adjusted(16, 16, 0, 0), Qt::AlignLeft | Qt::AlignTop, tr("Quillet for Linux"));
    painter.drawText(area.adjusted(16, 204, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                     tr("%1 %2").arg(tr("Version"), QString::fromStdString(GetAppVersion())));
    return picture;
}

TFrmAbout::TFrmAbout(QWidget* owner) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(tr("About Quillet"));
    m_imgAbout = new QLabel(this);
    m_imgAbout->setObjectName("imgAbout");
    m_imgAbout->setGeometry(0, 0, kWidth, kHeight);
    m_imgAbout->setPixmap(Picture(font()));
    m_btnClose = new QPushButton(tr("Close"), this);
    m_btnClose->setObjectName("btnClose");
    const QSize button = m_btnClose->sizeHint().expandedTo(QSize(75, 25));
    m_btnClose->setGeometry(kWidth - 12 - button.width(), kHeight - 12 - button.height(), button.width(),
                            button.height());
    connect(m_btnClose, &QPushButton::clicked, this, &TFrmAbout::reject);
    setFixedSize(kWidth, kHeight);
}

void TFrmAbout::reject() {
    done(mrCancel);
}

}  // namespace quillet
