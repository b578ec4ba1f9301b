/*
 * Builds a dialog's header strip from a background, a sunken line and, on the background, the
 * program's icon and a bold caption. The constructor only creates and styles the parts. SetWidth
 * lays out the background, the line below it and the caption across the width given. NeededWidth
 * tells a dialog beforehand how wide the strip must be to keep the caption on one line.
 */
#include "widgets/dialog_header.h"

#include <QFrame>
#include <QLabel>

#include "widgets/desktop_pictures.h"

namespace quillet {

namespace {
constexpr int kCaptionLeft = 64;
}

TQlDialogHeader::TQlDialogHeader(QWidget* parent) : QWidget(parent) {
    m_shape = new QWidget(this);
    m_shape->setObjectName("shpHeader");
    m_shape->setAutoFillBackground(true);
    QPalette palette = m_shape->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    m_shape->setPalette(palette);
    auto* bevel = new QFrame(this);
    bevel->setObjectName("bvlHeader");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    m_bevel = bevel;

    m_imgIcon = new QLabel(m_shape);
    m_imgIcon->setObjectName("imgIcon");
    m_imgIcon->setPixmap(AppIconPicture());
    m_imgIcon->setGeometry(kIconLeft, 16, 32, 32);
    m_lblCaption = new QLabel(m_shape);
    m_lblCaption->setObjectName("lblCaption");
    m_lblCaption->setTextFormat(Qt::PlainText);
    QFont bold = m_lblCaption->font();
    bold.setBold(true);
    m_lblCaption->setFont(bold);
}

int TQlDialogHeader::NeededWidth() const {
    // Example: a caption 200 pixels wide needs 64 + 200 + 16 = 280.
    return kCaptionLeft + m_lblCaption->sizeHint().width() + kIconLeft;
}

void TQlDialogHeader::SetWidth(int width) {
    m_shape->setGeometry(0, 0, width, kHeight);
    m_bevel->setGeometry(0, kHeight, width, 2);
    setGeometry(0, 0, width, kHeight + 2);
    // A caption wider than the box (a very long folder name) wraps.
    const int room = width - kCaptionLeft - kIconLeft;
    m_lblCaption->setWordWrap(m_lblCaption->sizeHint().width() > room);
    const int height =
        std::min(kHeight - 4, m_lblCaption->heightForWidth(room) > 0 ? m_lblCaption->heightForWidth(room)
                                                                     : m_lblCaption->sizeHint().height());
    // Centred in the 64-pixel strip: a 16-pixel caption sits at 24, and a wrapped one is held to
    // at most 60 pixels.
    m_lblCaption->setGeometry(kCaptionLeft, (kHeight - height) / 2, room, height);
}

}  // namespace quillet
