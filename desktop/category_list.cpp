#include "desktop/category_list.h"

#include <QPainter>

#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/ui/images.h"

namespace quillet {
namespace {

constexpr int kCategoryRole = Qt::UserRole + 1;
constexpr int kImageMargin = 3;

}  // namespace

void LoadCategoryImages(TImageList& images) {
    for (TQlImageInfo& info : CategoryImages())
        info.ImageIndex = images.AddPngResource(QString::fromStdString(info.Name), true);
}

void LoadItemImages(TImageList& images) {
    for (TQlImageInfo& info : KindImages())
        info.ImageIndex = images.AddPngResource(QString::fromStdString(info.Name), false);
}

QString CategoryRowText(TQlSystemCategory& category, bool viewItemCounts) {
    const QString caption = QString::fromStdU16String(category.GetCaption());
    if (viewItemCounts) {
        // Painting never counts: the window counts every category in one pass after it shows.
        const int count = category.CachedItemCount();
        if (count >= 1)
            return QStringLiteral("%1 (%2)").arg(caption).arg(count);
    }
    return caption;
}

// --- TQlCategoryList

TQlCategoryList::TQlCategoryList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new TQlCategoryDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont listFont = font();
    listFont.setPointSize(10);
    setFont(listFont);
}

TQlCategoryList::~TQlCategoryList() = default;

void TQlCategoryList::SetImages(TImageList* images) {
    m_images = images;
    viewport()->update();
}

void TQlCategoryList::SetViewItemCounts(bool view) {
    if (view == m_viewItemCounts)
        return;
    m_viewItemCounts = view;
    viewport()->update();
}

void TQlCategoryList::Fill(TQlCategories& categories, bool withGeneratedPasswords) {
    setUpdatesEnabled(false);
    clear();
    std::vector<TQlSystemCategory*> rows = {&categories.GetLogins(),      &categories.GetWallet(),
                                            &categories.GetAccounts(),    &categories.GetSoftware(),
                                            &categories.GetSecureNotes(), &categories.GetIdentities()};
    if (withGeneratedPasswords)
        rows.push_back(&categories.GetGeneratedPasswords());
    for (TQlSystemCategory* category : rows) {
        auto* row = new QListWidgetItem(QString::fromStdU16String(category->GetCaption()), this);
        row->setData(kCategoryRole, QVariant::fromValue(static_cast<void*>(category)));
        row->setSizeHint(QSize(0, kRowHeight));
    }
    setFixedHeight(RowsHeight());
    setUpdatesEnabled(true);
}

TQlSystemCategory* TQlCategoryList::CategoryAt(int row) const {
    const QListWidgetItem* it = item(row);
    return it ? static_cast<TQlSystemCategory*>(it->data(kCategoryRole).value<void*>()) : nullptr;
}

int TQlCategoryList::RowOf(const TQlSystemCategory* category) const {
    for (int row = 0; row < count(); ++row)
        if (CategoryAt(row) == category)
            return row;
    return -1;
}

int TQlCategoryList::RowsHeight() const {
    return count() * kRowHeight + 2 * frameWidth();
}

QSize TQlCategoryList::sizeHint() const {
    return QSize(QListWidget::sizeHint().width(), RowsHeight());
}

// --- TQlCategoryDelegate

TQlCategoryDelegate::TQlCategoryDelegate(TQlCategoryList* list) : QStyledItemDelegate(list), m_list(list) {}

QSize TQlCategoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), TQlCategoryList::kRowHeight);
}

void TQlCategoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    TQlSystemCategory* category = m_list->CategoryAt(index.row());
    if (!category)
        return;
    const QRect rect = option.rect;
    const QPalette& palette = option.palette;
    QColor background, text;
    if (!m_list->isEnabled()) {
        background = palette.color(QPalette::Disabled, QPalette::Button);
        text = palette.color(QPalette::Disabled, QPalette::Dark);
    } else if (option.state & QStyle::State_Selected) {
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        background = palette.color(group, QPalette::Highlight);
        text = palette.color(group, QPalette::HighlightedText);
    } else {
        background = palette.color(QPalette::Active, QPalette::Base);
        text = palette.color(QPalette::Active, QPalette::Text);
    }

    painter->save();
    painter->fillRect(rect, background);
    if (TImageList* images = m_list->Images()) {
        const int image = TQlCategories::GetCategoryImageIndex(*category);
        if (image >= 0)
            images->Draw(*painter, rect.left() + kImageMargin, rect.top() + kImageMargin, image);
    }
    const QRect textRect = rect.adjusted(TQlCategoryList::kRowHeight, 0, 0, 0);
    painter->setFont(m_list->font());
    painter->setPen(text);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      CategoryRowText(*category, m_list->ViewItemCounts()));
    painter->restore();
}

}  // namespace quillet
