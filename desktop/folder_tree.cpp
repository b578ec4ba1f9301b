/*
 * Runs drag and drop, ordering and context clicks for the folder tree and for widgets that take
 * drops. AcceptsItemDrop, AcceptsFolderDrop and CompareFolderNodes hold the rules and touch no
 * widget. TQlFolderTree sends each drag event through JudgeDrag to the OnDragOver and OnDragDrop
 * callbacks its owner sets, and frames the node a drop would land on. TQlDropTarget gives another
 * widget the same callbacks through an event filter, passing a point instead of a node.
 * TQlFolderStrip splits a strip between two buttons by hand. Without OnDragOver every drag is
 * refused.
 */
#include "desktop/folder_tree.h"

#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <set>

#include "platform/text.h"
#include "vault/keychain/categories.h"

namespace quillet {

bool SameUuid(const std::string& a, const std::string& b) {
    return platform::SameTextAscii(a, b);
}

// Unassigned takes items that are in a folder or trashed. Trash takes only items not yet trashed.
// A user folder takes trashed items, or items from any other folder. The All and None nodes never
// take an item.
bool AcceptsItemDrop(TFolderNodeKind target, const std::string& targetUuid, bool itemTrashed,
                     const std::string& itemFolderUuid) {
    switch (target) {
        case TFolderNodeKind::Unassigned:
            return !itemFolderUuid.empty() || itemTrashed;
        case TFolderNodeKind::Trash:
            return !itemTrashed;
        case TFolderNodeKind::User:
            // A trashed item dropped on its own folder comes back into it.
            return itemTrashed || !SameUuid(itemFolderUuid, targetUuid);
        case TFolderNodeKind::All:
        case TFolderNodeKind::None:
            break;
    }
    return false;
}

// A drop on empty space (None) moves a folder to the top, so it is refused for one already there.
// A folder cannot go onto itself or its current parent. It also cannot go onto any node below it,
// which shows up as the dragged folder among the target's ancestors.
bool AcceptsFolderDrop(const std::string& draggedUuid, const std::string& draggedParentUuid,
                       TFolderNodeKind target, const std::string& targetUuid,
                       const std::vector<std::string>& targetAncestorUuids) {
    if (draggedUuid.empty())
        return false;
    if (target == TFolderNodeKind::None)
        return !draggedParentUuid.empty();
    if (target != TFolderNodeKind::User)
        return false;
    if (SameUuid(targetUuid, draggedUuid) || SameUuid(targetUuid, draggedParentUuid))
        return false;
    return std::none_of(targetAncestorUuids.begin(), targetAncestorUuids.end(),
                        [&](const std::string& uuid) { return SameUuid(uuid, draggedUuid); });
}

// Every system node sorts before every user folder. System nodes compare equal to each other, so
// the stable sort in SortNodes keeps their order. A None node compares equal to everything.
int CompareFolderNodes(TFolderNodeKind a, const std::u16string& aCaption, TFolderNodeKind b,
                       const std::u16string& bCaption) {
    if (a == TFolderNodeKind::None || b == TFolderNodeKind::None)
        return 0;
    const bool aSystem = a != TFolderNodeKind::User;
    const bool bSystem = b != TFolderNodeKind::User;
    if (aSystem || bSystem)
        return aSystem == bSystem ? 0 : (aSystem ? -1 : 1);
    return CompareFolderCaptions(aCaption, bCaption);
}

// ---- TQlFolderTree

TQlFolderTree::TQlFolderTree(QWidget* parent) : QTreeWidget(parent) {
    // Kept as a member, so the lookup of a drag's source can be replaced.
    DragSourceOf = [](const QDropEvent& event) { return event.source(); };
    // Renaming starts only from F2 or the menu, and only on user folders.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
}

// Without a folder to drag, no drag starts. The drag carries only the folder's uuid under
// kFolderMimeType.
void TQlFolderTree::startDrag(Qt::DropActions) {
    const std::string uuid = DraggedFolderUuid ? DraggedFolderUuid() : std::string();
    if (uuid.empty())
        return;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kFolderMimeType), QByteArray::fromStdString(uuid));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (QTreeWidgetItem* node = currentItem())
        drag->setPixmap(node->icon(0).pixmap(16, 16));
    // The owner rebuilds the tree after a move; nothing is removed here.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // The drop may have ended outside the tree, so the frame is cleared here too.
    SetHighlight(nullptr);
}

// The callbacks decide. A proposed IgnoreAction is turned into a move, so an accepted drop is not
// dropped by Qt.
bool TQlFolderTree::JudgeDrag(QDropEvent* event, bool drop) {
    QObject* source = DragSourceOf ? DragSourceOf(*event) : nullptr;
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    const bool accepted = source && OnDragOver && OnDragOver(source, target);
    if (accepted) {
        event->setDropAction(event->proposedAction() == Qt::IgnoreAction ? Qt::MoveAction
                                                                         : event->proposedAction());
        event->accept();
        SetHighlight(drop ? nullptr : target);
        if (drop && OnDragDrop)
            OnDragDrop(source, target);
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        SetHighlight(nullptr);
    }
    return accepted;
}

void TQlFolderTree::dragEnterEvent(QDragEnterEvent* event) {
    // Entered anywhere: a drag from a known control may still reach a node
    // that takes it, so the moves must keep coming.
    QObject* source = DragSourceOf ? DragSourceOf(*event) : nullptr;
    if (!JudgeDrag(event, false) && source && OnDragOver)
        event->accept();
}

void TQlFolderTree::dragMoveEvent(QDragMoveEvent* event) {
    JudgeDrag(event, false);
}

void TQlFolderTree::dragLeaveEvent(QDragLeaveEvent* event) {
    SetHighlight(nullptr);
    event->accept();
}

void TQlFolderTree::dropEvent(QDropEvent* event) {
    JudgeDrag(event, true);
    SetHighlight(nullptr);
}

// Plain F2 never reaches the base class, so it starts no editing of its own; the owner's OnRename
// decides.
void TQlFolderTree::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier) {
        if (OnRename)
            OnRename();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// A right click never reaches the base class, so it starts no drag. A node that is already
// selected keeps the whole selection.
void TQlFolderTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The popup menu works on what is under the mouse, nothing included.
        QTreeWidgetItem* node = itemAt(event->position().toPoint());
        if (!node) {
            clearSelection();
            setCurrentItem(nullptr);
        } else if (!node->isSelected()) {
            setCurrentItem(node);
            node->setSelected(true);
        }
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

// A persistent index follows its node when rows are moved, and becomes invalid when the node is
// removed.
QTreeWidgetItem* TQlFolderTree::DropHighlight() const {
    return m_highlight.isValid() ? itemFromIndex(m_highlight) : nullptr;
}

// Repaints only when the highlighted node changes, so repeated drag moves over one node cost
// nothing.
void TQlFolderTree::SetHighlight(QTreeWidgetItem* node) {
    const QPersistentModelIndex index =
        node ? QPersistentModelIndex(indexFromItem(node)) : QPersistentModelIndex();
    if (index == m_highlight)
        return;
    m_highlight = index;
    viewport()->update();
}

void TQlFolderTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QTreeWidget::drawRow(painter, option, index);
    // Matched by row and parent, not by the whole index, so the frame is drawn for the row in
    // whichever column it is painted.
    if (m_highlight.isValid() && index.row() == m_highlight.row() && index.parent() == m_highlight.parent()) {
        // The node a drop would land on.
        painter->save();
        painter->setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

// Reordering by take and add loses expansion, the current node and the selection, so all three are
// saved first. They are restored only if some list actually changed order. The walk uses the node
// lists taken before each reorder, so every node is visited once.
void TQlFolderTree::SortNodes(const std::function<bool(QTreeWidgetItem*, QTreeWidgetItem*)>& less) {
    QTreeWidgetItem* current = currentItem();
    const QList<QTreeWidgetItem*> selected = selectedItems();
    std::set<QTreeWidgetItem*> expanded;
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->isExpanded())
            expanded.insert(*it);

    const auto sorted = [&](QList<QTreeWidgetItem*> nodes) {
        std::stable_sort(nodes.begin(), nodes.end(), less);
        return nodes;
    };
    QList<QTreeWidgetItem*> top;
    for (int i = 0; i < topLevelItemCount(); ++i)
        top << topLevelItem(i);
    bool moved = false;
    if (const QList<QTreeWidgetItem*> order = sorted(top); order != top) {
        // Takes from the end so the remaining indexes stay valid.
        while (topLevelItemCount() > 0)
            takeTopLevelItem(topLevelItemCount() - 1);
        addTopLevelItems(order);
        moved = true;
    }
    std::vector<QTreeWidgetItem*> pending(top.begin(), top.end());
    while (!pending.empty()) {
        QTreeWidgetItem* node = pending.back();
        pending.pop_back();
        QList<QTreeWidgetItem*> children;
        for (int i = 0; i < node->childCount(); ++i)
            children << node->child(i);
        if (const QList<QTreeWidgetItem*> order = sorted(children); order != children) {
            node->takeChildren();
            node->addChildren(order);
            moved = true;
        }
        pending.insert(pending.end(), children.begin(), children.end());
    }
    if (!moved)
        return;
    for (QTreeWidgetItem* node : expanded)
        node->setExpanded(true);
    setCurrentItem(current);
    clearSelection();
    for (QTreeWidgetItem* node : selected)
        node->setSelected(true);
}

// ---- TQlDropTarget

TQlDropTarget::TQlDropTarget(QWidget* target) : QObject(target) {
    DragSourceOf = [](const QDropEvent& event) { return event.source(); };
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

// Returns true for every drag event it handles, so the target widget's own drag handling never
// runs. A refused DragEnter is still accepted when a known source may reach an accepting point
// later.
bool TQlDropTarget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    QObject* source = DragSourceOf ? DragSourceOf(*drop) : nullptr;
    const QPoint pos = drop->position().toPoint();
    const bool accepted = source && OnDragOver && OnDragOver(source, pos);
    if (accepted) {
        drop->setDropAction(drop->proposedAction());
        drop->accept();
        if (type == QEvent::Drop && OnDragDrop)
            OnDragDrop(source, pos);
    } else if (type == QEvent::DragEnter && source && OnDragOver) {
        drop->accept();  // another row may take it
    } else {
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
    }
    return true;
}

// ---- TQlFolderStrip

TQlFolderStrip::TQlFolderStrip(QWidget* strip, QWidget* first, QWidget* second)
    : QObject(strip), m_strip(strip), m_first(first), m_second(second) {
    // The buttons are placed by hand from now on.
    delete strip->layout();
    strip->installEventFilter(this);
    Arrange();
}

void TQlFolderStrip::Arrange() {
    // Example: a strip 201 wide gives (201 - 2) / 2 = 99. The first button spans 0 to 99 and the
    // second starts at 101, leaving a 2 px gap. Strips narrower than 2 give 0.
    const int width = std::max(0, (m_strip->width() - 2) / 2);
    const int height = m_strip->height();
    m_first->setGeometry(0, 0, width, height);
    m_second->setGeometry(width + 2, 0, width, height);
}

bool TQlFolderStrip::eventFilter(QObject* watched, QEvent* event) {
    // Rearranges on resize and when shown, and still passes the event on.
    if (watched == m_strip && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        Arrange();
    return QObject::eventFilter(watched, event);
}

}  // namespace quillet
