#pragma once

#include <QModelIndex>
#include <QObject>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

class QDropEvent;

namespace quillet {

// The private drag format of a folder dragged inside the tree: its uuid.
inline constexpr const char* kFolderMimeType = "application/x-quillet-folder";

// What a node of the folder tree stands for.
enum class TFolderNodeKind { None, All, Unassigned, Trash, User };

// Uuids compare without regard to letter case.
bool SameUuid(const std::string& a, const std::string& b);

// Whether items may be dropped on a node, judged by the first selected item:
// Unassigned takes an item in a folder or in the Trash, the Trash an item not
// in it, a user folder any item but an untrashed one already in that folder;
// All and no node take nothing.
bool AcceptsItemDrop(TFolderNodeKind target, const std::string& targetUuid, bool itemTrashed,
                     const std::string& itemFolderUuid);

// Whether a folder may be dropped on a node. No node: the folder becomes a
// top-level one, so it must have a parent now. A user folder: neither the
// folder itself, its present parent, nor a folder below it (the target's
// ancestors, nearest first, name the dragged folder). Anything else: no.
bool AcceptsFolderDrop(const std::string& draggedUuid, const std::string& draggedParentUuid,
                       TFolderNodeKind target, const std::string& targetUuid,
                       const std::vector<std::string>& targetAncestorUuids);

// The order of two tree nodes: the system folders first, in the order they
// have; user folders by caption, ignoring case. Below zero when a comes first.
int CompareFolderNodes(TFolderNodeKind a, const std::u16string& aCaption, TFolderNodeKind b,
                       const std::u16string& bCaption);

// The folder tree of the main window. Folders are dragged in the private
// format only, so a drop never removes nodes by itself; whether a drag may
// land and what the drop does are the owner's. F2 asks for a rename; a right
// click selects the node under the mouse, or none, for the popup menu.
class TQlFolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TQlFolderTree(QWidget* parent = nullptr);

    // The control a drag comes from: the event's source unless replaced.
    std::function<QObject*(const QDropEvent&)> DragSourceOf;
    std::function<bool(QObject* source, QTreeWidgetItem* target)> OnDragOver;
    std::function<void(QObject* source, QTreeWidgetItem* target)> OnDragDrop;
    // The uuid of the selected user folder, empty when a drag may not start.
    std::function<std::string()> DraggedFolderUuid;
    std::function<void()> OnRename;

    // Puts the children of every level in the order of less, keeping which
    // nodes are expanded, selected and current.
    void SortNodes(const std::function<bool(QTreeWidgetItem*, QTreeWidgetItem*)>& less);
    // The node a drag hovers over now, for the highlight; null for none.
    QTreeWidgetItem* DropHighlight() const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

private:
    bool JudgeDrag(QDropEvent* event, bool drop);
    void SetHighlight(QTreeWidgetItem* node);
    QPersistentModelIndex m_highlight;
};

// Hands the drags over a widget (a list's viewport) to the owner's callbacks:
// the position is in the widget's coordinates.
class TQlDropTarget : public QObject {
    Q_OBJECT
public:
    explicit TQlDropTarget(QWidget* target);

    std::function<QObject*(const QDropEvent&)> DragSourceOf;
    std::function<bool(QObject* source, const QPoint& pos)> OnDragOver;
    std::function<void(QObject* source, const QPoint& pos)> OnDragDrop;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Lays out the folder strip's two buttons on each resize: each (width - 2) / 2
// wide, the second 2 pixels right of the first.
class TQlFolderStrip : public QObject {
    Q_OBJECT
public:
    TQlFolderStrip(QWidget* strip, QWidget* first, QWidget* second);
    void Arrange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_strip;
    QWidget* m_first;
    QWidget* m_second;
};

}  // namespace quillet
