#include "desktop/forms/detail_base.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

#include "desktop/gradient.h"
#include "desktop/masked_edit.h"
#include "vault/items/ql_items.h"
#include "vault/ui/images.h"

namespace quillet {
namespace {

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 24;
constexpr int kButtonGap = 4;
constexpr QPoint kTitleOrigin{36, 8};

// The header when the program has no picture for it: dark enough for the
// white title.
const QColor kHeaderTop{0x4a, 0x6f, 0xa5};
const QColor kHeaderBottom{0x23, 0x3e, 0x66};

}  // namespace

void ApplyConcealed(QWidget* root, bool concealed) {
    if (!root)
        return;
    for (TQlEdit* edit : root->findChildren<TQlEdit*>())
        edit->SetMasked(concealed);
}

TFrmDetailBase::TFrmDetailBase(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("TFrmDetailBase"));
    setFrameShape(QFrame::NoFrame);
    resize(kDesignWidth, kHeaderHeight);

    imgCategory = new QLabel(this);
    imgCategory->setObjectName(QStringLiteral("imgCategory"));
    imgCategory->setGeometry(2, 2, 32, 32);
    imgCategory->setScaledContents(true);

    btnEdit = new QPushButton(tr("Edit"), this);
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    btnDelete = new QPushButton(tr("Delete"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    for (QPushButton* button : {btnEdit, btnDelete}) {
        button->setFocusPolicy(Qt::TabFocus);
        button->setAutoDefault(false);
    }
    connect(btnEdit, &QPushButton::clicked, this, [this] {
        if (OnEdit)
            OnEdit(this);
    });
    connect(btnDelete, &QPushButton::clicked, this, [this] {
        if (OnDelete)
            OnDelete(this);
    });
    PlaceButtons();
    // The main window shows the frame once it holds an item.
    hide();
}

TFrmDetailBase::~TFrmDetailBase() = default;

void TFrmDetailBase::PlaceButtons() {
    int right = width() - kButtonGap;
    for (QPushButton* button : {btnDelete, btnEdit}) {
        if (button->isHidden() && button == btnEdit)
            continue;
        button->setGeometry(right - kButtonWidth, (kHeaderHeight - kButtonHeight) / 2, kButtonWidth,
                            kButtonHeight);
        right -= kButtonWidth + kButtonGap;
    }
}

void TFrmDetailBase::SetEditAvailable(bool available) {
    btnEdit->setHidden(!available);
    PlaceButtons();
    update();
}

const QImage& TFrmDetailBase::GetHeaderImage() {
    if (!m_headerLoaded) {
        m_headerImage = LoadPngResource(QStringLiteral("ItemHeader"));
        m_headerLoaded = true;
    }
    return m_headerImage;
}

void TFrmDetailBase::PaintHeader(QPainter& painter) {
    const QImage& header = GetHeaderImage();
    if (!header.isNull())
        painter.drawImage(QRect(0, 0, width(), header.height()), header);
    else
        GradientFillRect(painter, QRect(0, 0, width(), kHeaderHeight), kHeaderTop, true, kHeaderBottom);

    QFont font = painter.font();
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The title stops short of the buttons, which are drawn over the header.
    const int right = btnEdit->isHidden() ? btnDelete->x() : btnEdit->x();
    const int room = qMax(0, right - kButtonGap - kTitleOrigin.x());
    const QFontMetrics metrics(font);
    const QString text = metrics.elidedText(m_title, Qt::ElideRight, room);
    painter.drawText(QRect(kTitleOrigin.x(), kTitleOrigin.y(), room, metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void TFrmDetailBase::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setClipRegion(event->region());
    PaintHeader(painter);
}

void TFrmDetailBase::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    PlaceButtons();
}

void TFrmDetailBase::LoadItem(TQlItem* item) {
    if (ImagePerItem() || imgCategory->pixmap().isNull()) {
        QPixmap picture;
        if (item) {
            const QImage png = LoadPngResource(QString::fromStdString(item->GetCategoryName()));
            if (!png.isNull())
                picture = QPixmap::fromImage(CreateBitmapFromPng(png, 32, 32));
        }
        imgCategory->setPixmap(picture);
    }
    m_title = item ? QString::fromStdU16String(item->GetTitle()) : QString();
    update();
    btnDelete->setEnabled(item && !item->IsTrashed());
}

bool TFrmDetailBase::DropTargetDragOver(const QPoint& screen, Qt::DropAction& effect) {
    (void)screen;
    effect = Qt::IgnoreAction;
    return true;
}

bool TFrmDetailBase::DropTargetDrop(const QMimeData* data, const QPoint& screen, Qt::DropAction& effect) {
    (void)data;
    (void)screen;
    effect = Qt::IgnoreAction;
    return true;
}

void TFrmDetailBase::SetConcealed(bool concealed) {
    if (concealed == m_concealed)
        return;
    m_concealed = concealed;
    ApplyConcealed(this, concealed);
}

void FitFrameWidth(QWidget* frame) {
    if (!frame || !frame->parentWidget())
        return;
    QWidget* parent = frame->parentWidget();
    // The scrolled widget of a scroll area sits in its viewport.
    QScrollArea* area = nullptr;
    if (QWidget* viewport = parent->parentWidget())
        area = qobject_cast<QScrollArea*>(viewport->parentWidget());
    if (area && area->widget() != parent)
        area = nullptr;
    const QSize room = area ? area->maximumViewportSize() : parent->size();
    int width = room.width();
    if (frame->height() > room.height())
        width -= frame->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, frame);
    frame->resize(qMax(0, width), frame->height());
    if (area)
        parent->resize(frame->size());
}

}  // namespace quillet
