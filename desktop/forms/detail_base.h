#pragma once

#include <functional>

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QString>

class QLabel;
class QMimeData;
class QPainter;
class QPushButton;

namespace quillet {

class TQlItem;

// Whether an item belongs to the class of items a form serves.
using TItemClassTest = bool (*)(const TQlItem& item);

template <class T>
bool IsItemOf(const TQlItem& item) {
    return dynamic_cast<const T*>(&item) != nullptr;
}

// Masks (true) or shows the text of every switchable edit among the widget's
// children, however deeply nested.
void ApplyConcealed(QWidget* root, bool concealed);

// The read-only view of one item in the main window's item pane: a header with
// the category picture, the item's title and the Edit and Delete buttons; the
// kinds of items add their content below it. One frame serves every item of
// its class and is loaded again for each.
class TFrmDetailBase : public QFrame {
    Q_OBJECT
public:
    explicit TFrmDetailBase(QWidget* parent = nullptr);
    ~TFrmDetailBase() override;

    QLabel* imgCategory = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnDelete = nullptr;

    // Called with the frame when its button is clicked.
    std::function<void(TFrmDetailBase* sender)> OnEdit;
    std::function<void(TFrmDetailBase* sender)> OnDelete;

    virtual void PaintHeader(QPainter& painter);
    // Whether the category picture must be loaded again for every item.
    virtual bool ImagePerItem() const { return false; }
    // Shows the item; none shows an empty header. Errors of the item (a locked
    // vault, a file that cannot be read) propagate.
    virtual void LoadItem(TQlItem* item);
    // Drag and drop of files onto the frame; the effect says what the frame
    // would do with them. False when the frame failed to take a drop.
    virtual bool DropTargetDragOver(const QPoint& screen, Qt::DropAction& effect);
    virtual bool DropTargetDrop(const QMimeData* data, const QPoint& screen, Qt::DropAction& effect);
    // The class of items the frame serves; none in the base.
    virtual TItemClassTest ItemClass() const { return nullptr; }

    bool Concealed() const { return m_concealed; }
    // Masks or shows every switchable edit of the frame.
    void SetConcealed(bool concealed);
    // Shows or hides the Edit button, for a kind of item that has no edit
    // dialog.
    void SetEditAvailable(bool available);

    const QString& Title() const { return m_title; }
    // The header picture, loaded on first use; null when the program has none.
    const QImage& GetHeaderImage();

    static constexpr int kDesignWidth = 600;
    static constexpr int kHeaderHeight = 36;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceButtons();

    QString m_title;
    QImage m_headerImage;
    bool m_headerLoaded = false;
    bool m_concealed = true;
};

// Fits the frame to the width of its parent, less a vertical scroll bar when
// the frame is taller than the parent. A frame inside a scroll area measures
// the area's view, and the scrolled widget takes the frame's size.
void FitFrameWidth(QWidget* frame);

}  // namespace quillet
